#!/usr/bin/env python3
"""Writes the benchmark inputs of tablejoin, and exports them as CSV for SQLite.

    gen.py [--scale S] [--out DIR] [WORKLOAD ...]   writes DIR/WORKLOAD.txt for each workload
                                                     or memory case (see MEMORY_CASES)
    gen.py csv INPUT DIR                             writes DIR/NAME.csv per table, DIR/query.sql
    gen.py compare OUTPUT SQLITE_OUTPUT DIR          checks tablejoin's rows against SQLite's

The scale multiplies every row count (1.0 is the full size); the cross product scales each side
by the square root, so that its result grows with the scale like the others. Every workload
draws from its own fixed seed, so the same scale always gives the same files.
"""

import argparse
import math
import os
import random
import re
import sys


def rows_at(full, scale):
    return max(1, int(round(full * scale)))


class Writer:
    """Buffers the lines of one input file."""

    def __init__(self, path):
        self.file = open(path, "w", encoding="ascii", newline="\n")
        self.buffer = []

    def line(self, text):
        self.buffer.append(text)
        if len(self.buffer) >= 65536:
            self.flush()

    def flush(self):
        if self.buffer:
            self.file.write("\n".join(self.buffer) + "\n")
            self.buffer = []

    def preamble(self, text, names):
        self.line(text)
        self.line("join(" + ", ".join(names) + ")")

    def table(self, header, rows):
        self.line(header)
        for row in rows:
            self.line(row)
        self.line("")

    def close(self):
        self.flush()
        self.file.close()


def fact_dim(w, scale):
    """A fact table of 1M rows, each referring to one row of a 10k-row dimension."""
    rng = random.Random(11)
    facts, dims = rows_at(1_000_000, scale), rows_at(10_000, scale)
    w.preamble("fact rows joined with their dimension", ["fact", "dim"])
    w.table("fact(id num, dim_id num, amount num, note text)",
            (f"{i},{rng.randrange(dims)},{rng.randrange(100_000)},n{rng.randrange(1000)}"
             for i in range(facts)))
    w.table("dim(dim_id num, name text, region text)",
            (f"{d},name{d},region{d % 17}" for d in range(dims)))


def one_to_one(w, scale):
    """Two tables of 500k rows whose keys pair one to one, in unrelated orders."""
    rng = random.Random(12)
    n = rows_at(500_000, scale)
    keys = list(range(n))
    rng.shuffle(keys)
    w.preamble("one to one", ["a", "b"])
    w.table("a(k num, av text)", (f"{i},a{rng.randrange(10**6)}" for i in range(n)))
    w.table("b(k num, bv text)", (f"{k},b{rng.randrange(10**6)}" for k in keys))


def chain(w, scale):
    """a joins b on ak, and that result joins c on bk: 300k rows each, one to one."""
    rng = random.Random(13)
    n = rows_at(300_000, scale)
    ak = list(range(n))
    rng.shuffle(ak)
    bk = list(range(n))
    rng.shuffle(bk)
    w.preamble("a chain of three tables", ["a", "b", "c"])
    w.table("a(ak num, x text)", (f"{i},x{i % 977}" for i in range(n)))
    w.table("b(ak num, bk num, y text)", (f"{ak[i]},{bk[i]},y{i % 991}" for i in range(n)))
    w.table("c(bk num, z text)", (f"{i},z{i % 983}" for i in range(n)))


def cross(w, scale):
    """Two tables of 1500 rows without a shared label: 2.25M result rows."""
    n = rows_at(1500, math.sqrt(scale))
    w.preamble("a cross product", ["a", "b"])
    w.table("a(i num, ai text)", (f"{i},left{i}" for i in range(n)))
    w.table("b(j num, bj text)", (f"{j},right{j}" for j in range(n)))


def wide(w, scale):
    """Two tables of 40k rows and 60 columns each, joined one to one on their first column."""
    rng = random.Random(15)
    n = rows_at(40_000, scale)
    keys = list(range(n))
    rng.shuffle(keys)
    w.preamble("wide rows", ["a", "b"])
    w.table("a(k num, " + ", ".join(f"a{c} num" for c in range(1, 60)) + ")",
            (f"{i}," + ",".join(str(rng.randrange(1000)) for _ in range(59)) for i in range(n)))
    w.table("b(k num, " + ", ".join(f"b{c} num" for c in range(1, 60)) + ")",
            (f"{k}," + ",".join(str(rng.randrange(1000)) for _ in range(59)) for k in keys))


def random_key(w, scale):
    """Two tables of 200k rows whose keys are drawn at random from 0..200k-1."""
    rng = random.Random(16)
    n = rows_at(200_000, scale)
    w.preamble("random keys", ["l", "r"])
    w.table("l(k num, lv num)", (f"{rng.randrange(n)},{i}" for i in range(n)))
    w.table("r(k num, rv num)", (f"{rng.randrange(n)},{i}" for i in range(n)))


def chain4(w, scale):
    """a ⋈ b is 3M rows (30 a rows and 100 b rows in each of 1000 groups); c keeps 10 of each
    a row's b rows, and d names every a row: 300k result rows."""
    rng = random.Random(17)
    groups = rows_at(1000, scale)
    ids, hs = 30 * groups, 100 * groups
    w.preamble("a chain of four tables with a large middle join", ["a", "b", "c", "d"])
    w.table("a(id num, g num)", (f"{i},{i % groups}" for i in range(ids)))
    w.table("b(g num, h num)", (f"{j % groups},{j}" for j in range(hs)))
    w.table("c(id num, h num)",
            (f"{i},{i % groups + groups * rng.randrange(100)}" for i in range(ids) for _ in range(10)))
    w.table("d(id num, z text)", (f"{i},z{i % 997}" for i in range(ids)))


WORKLOADS = {
    "fact_dim": fact_dim,
    "one_to_one": one_to_one,
    "chain": chain,
    "cross": cross,
    "wide": wide,
    "random_key": random_key,
    "chain4": chain4,
}


def cross_tables(w, names):
    """a and b: 3000 rows each and no shared label; c: one row that keeps 3000 of a ⋈ b."""
    w.preamble("a selective table after a cross product", names)
    w.table("a(i num, ai text)", (f"{i},left{i}" for i in range(3000)))
    w.table("b(j num, bj text)", (f"{j},right{j}" for j in range(3000)))
    w.table("c(i num, ci text)", ["7,seven"])


def cross3(w, scale):
    """join(a, b, c) where a ⋈ b is a 3000 x 3000 cross product that c cuts to 3000 rows."""
    cross_tables(w, ["a", "b", "c"])


def cross3_bc(w, scale):
    """join(b, c) on the tables of cross3: what cross3 should cost at most, plus a little."""
    cross_tables(w, ["b", "c"])


def many_tables(w, scale):
    """One million tables of one row, all listed on the join line; the result has one row."""
    n = rows_at(1_000_000, scale)
    names = [f"t{i}" for i in range(n)]
    w.preamble("many small tables", names)
    for name in names:
        w.table(f"{name}(id num, kind text)", ["1,small"])


def unlisted(w, scale):
    """join(a, b) of two small tables, beside a 300k-row table that the join line does not list."""
    n = rows_at(300_000, scale)
    w.preamble("a large table that no join needs", ["a", "b"])
    w.table("a(k num, av text)", (f"{i},a{i}" for i in range(100)))
    w.table("big(k num, note text, more text)", (f"{i},note{i},more{i % 1000}" for i in range(n)))
    w.table("b(k num, bv text)", (f"{i},b{i}" for i in range(100)))


def long_row(w, scale):
    """One row line of 200 MB: 20M cells of 9 bytes and their commas."""
    cells = rows_at(20_000_000, scale)
    w.preamble("one long row", ["t"])
    w.line("t(c text)")
    w.flush()
    chunk = ",".join(["abcdefghi"] * 10_000)
    for k in range(cells // 10_000):
        w.file.write(chunk if k == 0 else "," + chunk)
    w.file.write("\n")


def long_preamble(w, scale):
    """One preamble line of 200 MB, then a join of one small table."""
    size = rows_at(200_000_000, scale)
    chunk = "x" * 1_000_000
    for _ in range(size // len(chunk)):
        w.file.write(chunk)
    w.file.write("\n")
    w.line("join(t)")
    w.table("t(k num)", ["1"])


# Inputs for bench/memory.sh only: the cases whose peak memory the workloads do not show.
MEMORY_CASES = {
    "cross3": cross3,
    "cross3_bc": cross3_bc,
    "many_tables": many_tables,
    "unlisted": unlisted,
    "long_row": long_row,
    "long_preamble": long_preamble,
}


def export_csv(input_path, out_dir):
    """Writes each table after the join line as NAME.csv, its columns named by the first word of
    their labels, and query.sql: the imports and the natural join of the listed tables."""
    os.makedirs(out_dir, exist_ok=True)
    names = None
    out = None
    with open(input_path, encoding="ascii", newline="\n") as source:
        for raw in source:
            line = raw.rstrip("\n")
            if names is None:
                if line.startswith("join"):
                    names = [n.strip() for n in line[5:-1].split(",")]
                continue
            if not line:
                if out:
                    out.close()
                    out = None
                continue
            if out is None:
                name, columns = line.split("(", 1)
                words = [d.strip().split(" ")[0] for d in columns[:-1].split(",")]
                out = open(os.path.join(out_dir, name + ".csv"), "w", encoding="ascii")
                out.write(",".join(words) + "\n")
            else:
                out.write(line + "\n")
    if out:
        out.close()
    if names is None:
        sys.exit(f"{input_path}: no join line")
    with open(os.path.join(out_dir, "query.sql"), "w", encoding="ascii") as query:
        for name in dict.fromkeys(names):
            query.write(f'.import --csv {os.path.join(out_dir, name + ".csv")} "{name}"\n')
        query.write(".mode csv\n.headers off\n")
        query.write(
            "SELECT * FROM " + " NATURAL JOIN ".join(f'"{n}"' for n in names) + ";\n")


def compare(result_path, sqlite_path, csv_dir):
    """Checks that tablejoin's result rows are SQLite's rows, as multisets: SQLite's columns are
    put in the order of tablejoin's result header, found by the labels' first words."""
    with open(result_path, encoding="ascii", newline="\n") as result:
        lines = result.read().split("\n")
    start = max(i for i, line in enumerate(lines) if line.startswith("result("))
    header = [d.split(" ")[0] for d in lines[start][len("result("):-1].split(", ")]
    ours = sorted(line for line in lines[start + 1:] if line)
    del lines
    with open(os.path.join(csv_dir, "query.sql"), encoding="ascii") as query:
        names = re.findall(r'"([^"]+)"', query.read().split("SELECT", 1)[1])
    columns = []
    for name in names:
        with open(os.path.join(csv_dir, name + ".csv"), encoding="ascii") as table:
            for column in table.readline().rstrip("\n").split(","):
                if column not in columns:
                    columns.append(column)
    order = [columns.index(column) for column in header]
    with open(sqlite_path, encoding="ascii", newline="\n") as sqlite:
        rows = (line.rstrip("\r").split(",") for line in sqlite.read().split("\n") if line)
        theirs = sorted(",".join(row[k] for k in order) for row in rows)
    if ours != theirs:
        sys.exit(f"{result_path}: {len(ours)} rows differ from {sqlite_path}'s {len(theirs)}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "compare":
        if len(sys.argv) != 5:
            sys.exit("usage: gen.py compare OUTPUT SQLITE_OUTPUT DIR")
        compare(sys.argv[2], sys.argv[3], sys.argv[4])
        return
    if len(sys.argv) > 1 and sys.argv[1] == "csv":
        if len(sys.argv) != 4:
            sys.exit("usage: gen.py csv INPUT DIR")
        export_csv(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser(description="Writes the benchmark inputs of tablejoin.")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--out", default=".")
    inputs = {**WORKLOADS, **MEMORY_CASES}
    parser.add_argument("workloads", nargs="*", metavar="WORKLOAD",
                        help="any of " + ", ".join(inputs) + " (default: the workloads, "
                        + ", ".join(WORKLOADS) + ")")
    args = parser.parse_args()
    unknown = [name for name in args.workloads if name not in inputs]
    if unknown:
        parser.error("unknown workload: " + ", ".join(unknown))
    os.makedirs(args.out, exist_ok=True)
    for name in args.workloads or list(WORKLOADS):
        writer = Writer(os.path.join(args.out, name + ".txt"))
        inputs[name](writer, args.scale)
        writer.close()


if __name__ == "__main__":
    main()
