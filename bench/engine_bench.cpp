// Benchmarks of the table engine on tables built as the program builds them: from a header
// line and row lines added one by one; and of whole runs whose writes cost nothing.
//
//   engine_bench [benchmark options] [INPUT ...]
//
// Each INPUT file (such as gen.py's workloads) adds BM_Run/<its name>: the program's run of it
// from memory, with every thread and the allocator's settings that a run of a file has, into a
// writer that only counts the lines. Its time a line is what the program's own work costs where
// a write costs nothing. An INPUT that joins two tables or more adds BM_BuildJoin/<its name>
// too: building the join of its tables, read once, with the threads a run has, which is what
// the writing waits for between the echo and the result.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <istream>
#include <iterator>
#include <memory>
#include <random>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "input_format.h"
#include "join.h"
#include "line_batch.h"
#include "line_reader.h"
#include "line_sink.h"
#include "line_writer.h"
#include "pipeline.h"
#include "platform.h"
#include "run.h"
#include "table.h"
#include "table_composer.h"

namespace {

using tablejoin::Join;
using tablejoin::Table;

// The bytes that the program has allocated and not yet freed, as glibc's allocator counts them.
double allocated_mib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// fact(id num, dim_id num, amount num): row i refers to dimension row i % dims.
Table make_fact(std::size_t rows, std::size_t dims) {
  Table fact("fact(id num, dim_id num, amount num)");
  std::mt19937_64 random(1);
  for (std::size_t i = 0; i < rows; ++i) {
    fact.add_row(std::to_string(i) + "," + std::to_string(random() % dims) + "," +
                     std::to_string(random() % 100000),
                 ",");
  }
  return fact;
}

// dim(dim_id num, name text, region text), one row per dim_id.
Table make_dim(std::size_t rows) {
  Table dim("dim(dim_id num, name text, region text)");
  for (std::size_t i = 0; i < rows; ++i) {
    dim.add_row(
        std::to_string(i) + ",name" + std::to_string(i) + ",region" + std::to_string(i % 17), ",");
  }
  return dim;
}

// `rows` rows whose key k is drawn from 0..rows-1, so that a join of two such tables gives
// about as many rows as either.
Table make_random_key(const std::string& header, std::size_t rows, std::uint64_t seed) {
  Table table(header);
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i < rows; ++i) {
    table.add_row(std::to_string(random() % rows) + "," + std::to_string(i), ",");
  }
  return table;
}

Table make_side(const std::string& header, std::size_t rows, const std::string& prefix) {
  Table table(header);
  for (std::size_t i = 0; i < rows; ++i) {
    table.add_row(std::to_string(i) + "," + prefix + std::to_string(i), ",");
  }
  return table;
}

// The time a line of `lines` lines an iteration, shown with an SI prefix: 250n is 250 ns.
void report_per_line(benchmark::State& state, std::size_t lines) {
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void report_rows(benchmark::State& state, std::size_t rows) {
  state.counters["result_rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Table::join holds its whole result; held_MiB is the memory that the result takes.
void run_held_join(benchmark::State& state, const Table& left, const Table& right) {
  std::size_t rows = 0;
  double held = 0;
  for (auto _ : state) {
    const double before = allocated_mib();
    Table result = left.join(right);
    held = allocated_mib() - before;
    rows = result.row_count();
    benchmark::DoNotOptimize(result);
  }
  report_rows(state, rows);
  state.counters["held_MiB"] = held;
}

void BM_JoinFactDim(benchmark::State& state) {
  const Table fact = make_fact(1'000'000, 10'000);
  const Table dim = make_dim(10'000);
  run_held_join(state, fact, dim);
}
BENCHMARK(BM_JoinFactDim)->Unit(benchmark::kMillisecond)->UseRealTime();

// Join::for_each_row on the same tables: each row is seen and counted, none is stored, and
// held_MiB is the memory of the index on the right table alone.
void BM_StreamFactDim(benchmark::State& state) {
  const Table fact = make_fact(1'000'000, 10'000);
  const Table dim = make_dim(10'000);
  std::size_t rows = 0;
  double held = 0;
  for (auto _ : state) {
    const double before = allocated_mib();
    const Join join(fact, dim);
    held = allocated_mib() - before;
    rows = 0;
    std::size_t bytes = 0;
    join.for_each_row([&](const std::vector<std::string_view>& cells) {
      ++rows;
      bytes += cells.back().size();
      return true;
    });
    benchmark::DoNotOptimize(bytes);
  }
  report_rows(state, rows);
  state.counters["held_MiB"] = held;
}
BENCHMARK(BM_StreamFactDim)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JoinRandomKey(benchmark::State& state) {
  const Table left = make_random_key("l(k num, lv num)", 200'000, 2);
  const Table right = make_random_key("r(k num, rv num)", 200'000, 3);
  run_held_join(state, left, right);
}
BENCHMARK(BM_JoinRandomKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JoinCross(benchmark::State& state) {
  const Table left = make_side("a(i num, a text)", 1500, "a");
  const Table right = make_side("b(j num, b text)", 1500, "b");
  run_held_join(state, left, right);
}
BENCHMARK(BM_JoinCross)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 000 columns of random labels and a few rows; every iteration sorts a fresh copy.
void BM_SortWide(benchmark::State& state) {
  constexpr std::size_t kColumns = 100'000;
  constexpr std::size_t kRows = 4;
  std::mt19937_64 random(4);
  std::string header = "wide(";
  for (std::size_t c = 0; c < kColumns; ++c) {
    if (c > 0) header += ", ";
    header.append("c").append(std::to_string(random() % 1'000'000));
    header.append(" t").append(std::to_string(random() % 10));
  }
  header += ")";
  Table wide(header);
  for (std::size_t r = 0; r < kRows; ++r) {
    std::string row;
    for (std::size_t c = 0; c < kColumns; ++c) {
      if (c > 0) row += ",";
      row += std::to_string(r * kColumns + c);
    }
    wide.add_row(row, ",");
  }
  for (auto _ : state) {
    state.PauseTiming();
    Table table = wide;
    state.ResumeTiming();
    table.sort();
    benchmark::DoNotOptimize(table);
  }
  state.counters["columns"] = static_cast<double>(kColumns);
}
BENCHMARK(BM_SortWide)->Unit(benchmark::kMillisecond)->UseRealTime();

// A table of a key k and `columns` columns <name>1...: the keys are 0..rows-1, in order or
// shuffled, and the cells small numbers, as in gen.py's wide workload.
Table make_wide(const std::string& name, std::size_t rows, std::size_t columns, bool shuffled,
                std::uint64_t seed) {
  std::string header = name;
  header.append("(k num");
  for (std::size_t c = 1; c <= columns; ++c) {
    header.append(", ").append(name).append(std::to_string(c)).append(" num");
  }
  Table table(header.append(")"));
  std::mt19937_64 random(seed);
  std::vector<std::size_t> keys(rows);
  for (std::size_t i = 0; i < rows; ++i) keys[i] = i;
  if (shuffled) std::shuffle(keys.begin(), keys.end(), random);
  for (const std::size_t key : keys) {
    std::string row = std::to_string(key);
    for (std::size_t c = 1; c <= columns; ++c)
      row.append(",").append(std::to_string(random() % 1000));
    table.add_row(row, ",");
  }
  return table;
}

// A sink that drops what it is handed.
class DroppingSink final : public tablejoin::LineSink {
 public:
  bool take(tablejoin::LineBatch& batch) override {
    batch.clear();
    return true;
  }
  bool starved() const override { return true; }
};

// The result rows of two tables of 60 columns each composed on one thread: the work of one
// composing thread a row, reading the rows' cells and writing their text.
void BM_ComposeWide(benchmark::State& state) {
  constexpr std::size_t kRows = 40'000;
  const Table left = make_wide("a", kRows, 59, false, 5);
  const Table right = make_wide("b", kRows, 59, true, 6);
  const Join join(left, right);
  DroppingSink sink;
  for (auto _ : state) {
    tablejoin::TableComposer composer(sink, tablejoin::Pipeline::kBatchBytes);
    join.for_each_row([&](const std::vector<std::string_view>& cells) {
      composer.row(cells);
      return true;
    });
    composer.hand_over();
  }
  report_rows(state, kRows);
}
BENCHMARK(BM_ComposeWide)->Unit(benchmark::kMillisecond)->UseRealTime();

// A batch of the pipeline's size of lines of `length` bytes, their line feeds included.
std::string lines_of(std::size_t length) {
  std::string line(length - 1, '7');
  line.push_back('\n');
  std::string text;
  while (text.size() + length <= tablejoin::Pipeline::kBatchBytes) text.append(line);
  return text;
}

// The writing thread's work a line to /dev/null, a batch at a time, as a run writes: the search
// for each line's end and its write(2). Against BM_WriteLinesBare, which makes the same system
// calls with nothing else around them, it shows what the writer adds to the system's write.
void BM_WriteLines(benchmark::State& state) {
  const std::string text = lines_of(static_cast<std::size_t>(state.range(0)));
  tablejoin::platform::OutputFile out("/dev/null");
  tablejoin::LineBatch batch;
  for (auto _ : state) {
    batch.text.assign(text);  // as the bare loop does, so that the two differ in the writing only
    if (!out.take(batch)) state.SkipWithError("a write failed");
  }
  report_per_line(state, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
}
BENCHMARK(BM_WriteLines)->Arg(24)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One write(2) a line, each line's end found with memchr, as bench/raw_floor.cpp writes.
void BM_WriteLinesBare(benchmark::State& state) {
  const std::string text = lines_of(static_cast<std::size_t>(state.range(0)));
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) state.SkipWithError("can not open /dev/null");
  std::string batch;
  for (auto _ : state) {
    batch.assign(text);
    const char* line = batch.data();
    const char* const end = line + batch.size();
    while (line < end) {
      const char* const next =
          static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line))) +
          1;
      if (::write(fd, line, static_cast<std::size_t>(next - line)) < 0) {
        state.SkipWithError("a write failed");
        break;
      }
      line = next;
    }
  }
  if (fd >= 0) ::close(fd);
  report_per_line(state, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
}
BENCHMARK(BM_WriteLinesBare)->Arg(24)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A writer whose writes cost nothing: it counts the lines and their bytes.
class CountingWriter final : public tablejoin::LineWriter {
 public:
  std::size_t lines = 0;
  std::size_t bytes = 0;

 private:
  bool do_write_line(std::string_view line) override {
    ++lines;
    bytes += line.size();
    return true;
  }
};

// A stream buffer that reads a string in place, as the program reads a file from the page cache:
// a std::istringstream would first copy the whole input, work that no run of a file does.
class InPlaceBuffer final : public std::streambuf {
 public:
  explicit InPlaceBuffer(std::string& text) {
    setg(text.data(), text.data(), text.data() + text.size());
  }
};

void run_input(benchmark::State& state, std::string& input) {
  CountingWriter writer;
  for (auto _ : state) {
    writer = CountingWriter();
    InPlaceBuffer buffer(input);
    std::istream in(&buffer);
    const tablejoin::RunStatus status =
        tablejoin::run(in, writer, tablejoin::Threading::pipelined_read_ahead,
                       tablejoin::compose_threads_for(tablejoin::platform::usable_cores()));
    if (status != tablejoin::RunStatus::ok) state.SkipWithError("the run failed");
  }
  state.counters["lines"] = static_cast<double>(writer.lines);
  report_per_line(state, writer.lines);
}

// The tables of `input`, read as a run reads them: by a LineReader, with the threads that split
// their rows.
void read_tables(tablejoin::InputReader& tables, std::string& input) {
  InPlaceBuffer buffer(input);
  std::istream in(&buffer);
  tablejoin::LineReader reader(in);
  tablejoin::LineBatch batch;
  while (reader.read(batch, [] { return true; })) {
    tables.read(batch);
    while (tables.take_lent(batch, true)) {
    }
  }
  tables.end();
}

void build_join(benchmark::State& state, const tablejoin::InputReader& tables,
                std::size_t threads) {
  std::vector<const Table*> listed;
  for (const tablejoin::Registry::Id id : tables.join_list()) {
    listed.push_back(&tables.tables().at(id));
  }
  for (auto _ : state) {
    const Join join(listed, Join::Filtering::chosen, threads);
    benchmark::DoNotOptimize(join.first_rows());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator's settings are the program's, so that BM_Run pays for memory what a run of
  // the program pays.
  tablejoin::platform::set_up_process();
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    std::string input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) {
      std::cerr << "engine_bench: can not read " << argv[i] << "\n";
      return 1;
    }
    const std::string name = std::filesystem::path(argv[i]).stem().string();
    const std::size_t threads = tablejoin::compose_threads_for(tablejoin::platform::usable_cores());
    auto tables = std::make_shared<tablejoin::InputReader>(threads > 1 ? threads - 1 : 0);
    read_tables(*tables, input);
    benchmark::RegisterBenchmark(
        ("BM_Run/" + name).c_str(),
        [input = std::move(input)](benchmark::State& state) mutable { run_input(state, input); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (tables->join_list().size() < 2) continue;
    benchmark::RegisterBenchmark(
        ("BM_BuildJoin/" + name).c_str(),
        [tables, threads](benchmark::State& state) { build_join(state, *tables, threads); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
