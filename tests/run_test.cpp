// The reading loop and the evaluation of the join line, on in-memory streams.

#include "run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <utility>

#include "platform.h"
#include "runs.h"

#if defined(__linux__)
#include <poll.h>
#include <unistd.h>
#endif

namespace tablejoin {
namespace {

using testing::kThreadings;
using testing::LimitedSink;
using testing::name_of;

// The status is checked inside `output_of`, which expects `RunStatus::ok`, so callers compare only
// the bytes. The compose thread count stays at its default of one here.
std::string run_on(const std::string& input, Threading threading) {
  return testing::output_of(input, threading);
}

// One input with the whole output expected of it, echo included; `what` is printed when they
// differ.
struct RunCase {
  const char* what;
  // A `std::string` rather than a C string, since one case holds a zero byte. That case passes its
  // length explicitly, 21 bytes in and 33 out, because construction from a bare literal would stop
  // at the zero.
  std::string input;
  std::string output;
};

// The join line is not echoed byte for byte: the expected text is `join(`, then what lies between
// the fifth and the last byte, then `)`. So `joined(a b)` loses its `e` and its `)` and comes out
// as `join(d(a b)`, and `join(a, b) ` loses only its final space and gains a second parenthesis.
TEST(Run, EchoesEveryLineAndJoinsTheListedTables) {
  // Input is split at line feeds and each piece is echoed with one, so `a\nb\n` is three lines,
  // the last empty, and gives `a\nb\n\n`. After a join line the echo is followed by an empty line
  // and the table. One listed name expects the bare header, `()` if undefined; two or more expect
  // `result(...)`.
  const RunCase cases[] = {
      {"empty input: one empty line", "", "\n"},
      {"no join line, no final line feed", "a\nb", "a\nb\n"},
      {"no join line: the final line feed gives an empty line", "a\nb\n", "a\nb\n\n"},
      {"the first line that begins with join is the join line", "x\njoined(a b)\n",
       "x\njoin(d(a b)\n\n\n()\n"},
      {"join must begin the line, in lower case", "Join(a)\n join(a)\n", "Join(a)\n join(a)\n\n"},
      {"spaces around names are not part of them", "join( a , b )", "join( a , b )\n\nresult()\n"},
      {"the fifth and the last byte are not read", "join[a, b]\n", "join(a, b)\n\n\nresult()\n"},
      {"a space after the parenthesis ends up in the last name", "join(a, b) \n",
       "join(a, b))\n\n\nresult()\n"},
      {"join( names the empty name", "join(\n", "join()\n\n\n()\n"},
      {"joinX names the empty name", "joinX", "join()\n\n()\n"},
      {"join() names the empty name", "join()", "join()\n\n()\n"},
      {"a bare join names the empty name", "join", "join()\n\n()\n"},
      {"a later join line is a header", "join(join)\njoin(a b)\n1\n",
       "join(join)\njoin(a b)\n1\n\n\n(a b)\n1\n"},
      {"a header right after a row is a row", "join(t)\nt(a b)\n1\nu(c d)\n",
       "join(t)\nt(a b)\n1\nu(c d)\n\n\n(a b)\n1\nu(c d)\n"},
      {"an empty line closes the block; the next line is a header", "join(t)\nt(a b)\n\n1\n",
       "join(t)\nt(a b)\n\n1\n\n\n(a b)\n"},
      {"empty lines between blocks change nothing", "join(t, u)\n\n\nt(a b)\n1\n\n\n\nu(c d)\n2",
       "join(t, u)\n\n\nt(a b)\n1\n\n\n\nu(c d)\n2\n\nresult(a b, c d)\n1,2\n"},
      {"a later block of the same name replaces the table", "join(t)\nt(a b)\n1\n\nt(c d)\n2\n",
       "join(t)\nt(a b)\n1\n\nt(c d)\n2\n\n\n(c d)\n2\n"},
      {"a block the join line does not name is only echoed", "join(t)\nu(a b)\n1\n\nt(c d)\n2\n",
       "join(t)\nu(a b)\n1\n\nt(c d)\n2\n\n\n(c d)\n2\n"},
      {"blocks of names close to a listed one leave its table",
       "join(t)\nt(c d)\n2\n\nt (x y)\n3\n\nT(e f)\n4\n",
       "join(t)\nt(c d)\n2\n\nt (x y)\n3\n\nT(e f)\n4\n\n\n(c d)\n2\n"},
      {"the later of two listed blocks wins, whatever stands between",
       "join(b, a)\na(k x)\n1\n\nb(k x)\n1\n\na(k x)\n2\n\nc(k x)\n1\n",
       "join(b, a)\na(k x)\n1\n\nb(k x)\n1\n\na(k x)\n2\n\nc(k x)\n1\n\n\nresult(k x)\n"},
      {"a header without a parenthesis defines a table without labels", "join(abc)\nabc\n1\n",
       "join(abc)\nabc\n1\n\n\n()\n1\n"},
      {"a listed name with a parenthesis is never defined", "join(d(a b)\nd(a b)\n1\n",
       "join(d(a b)\nd(a b)\n1\n\n\n()\n"},
      {"a missing name in the middle of the chain", "join(a, missing, b)\na(k x)\n1\n\nb(v y)\n2\n",
       "join(a, missing, b)\na(k x)\n1\n\nb(v y)\n2\n\n\nresult(k x, v y)\n"},
      {"a name listed twice in a chain",
       "join(a, b, a)\na(k x, v y)\n1,p\n2,q\n\nb(k x, w z)\n1,r\n1,s\n",
       "join(a, b, a)\na(k x, v y)\n1,p\n2,q\n\nb(k x, w z)\n1,r\n1,s\n\n\n"
       "result(k x, v y, w z)\n1,p,r\n1,p,s\n"},
      {"the input may end inside a block", "join(t)\nt(a b)\n1",
       "join(t)\nt(a b)\n1\n\n(a b)\n1\n"},
      {"a block above the join line defines nothing", "t(a b)\n1\n\njoin(t)\n",
       "t(a b)\n1\n\njoin(t)\n\n\n()\n"},
      {"a CR before a line feed is dropped", "join(t)\r\nt(a b)\r\n1\r\n\r\n",
       "join(t)\nt(a b)\n1\n\n\n\n(a b)\n1\n"},
      {"a CR with no line feed after it stays", "join(t)\nt(a b)\n1\r",
       "join(t)\nt(a b)\n1\r\n\n(a b)\n1\r\n"},
      {"a line of spaces is not empty", "join(t)\nt(a b)\n \n1\n",
       "join(t)\nt(a b)\n \n1\n\n\n(a b)\n\n1\n"},
      {"bytes pass unchanged", std::string("join(\xC3\xA9)\n\xC3\xA9(\x01 \xA0)\n\0,\t\n", 21),
       std::string("join(\xC3\xA9)\n\xC3\xA9(\x01 \xA0)\n\0,\t\n\n\n(\x01 \xA0)\n\0,\t\n", 33)},
  };
  for (const RunCase& c : cases) {
    for (const Threading threading : kThreadings) {
      EXPECT_EQ(run_on(c.input, threading), c.output) << c.what << ", " << name_of(threading);
    }
  }
}

// Tables a and c share no label, so c can match only through `w z`, which b brings in. The first
// step gives 1,p,r then 1,p,s then 2,q,t; c has no row for s, so 1,p,s drops out, and its two rows
// for t double the last one. The labels are expected in alphabetical order, which puts `n n`
// second.
TEST(Run, JoinsLeftToRight) {
  const std::string input =
      "join(a, b, c)\n"
      "a(k x, v y)\n1,p\n2,q\n\n"
      "b(k x, w z)\n1,r\n1,s\n2,t\n\n"
      "c(w z, n n)\nr,7\nt,8\nt,9\n";
  for (const Threading threading : kThreadings) {
    EXPECT_EQ(run_on(input, threading),
              input + "\n\nresult(k x, n n, v y, w z)\n1,7,p,r\n2,8,q,t\n2,9,q,t\n")
        << name_of(threading);
  }
}

// Both labels are shared, so rows must agree in both cells and each row meets only itself.
// Matching on `a x` alone would pair 1,2 with 1,3 and give four rows.
TEST(Run, ListingATableTwiceJoinsItWithItself) {
  const std::string input = "join(t, t)\nt(a x, b y)\n1,2\n1,3\n";
  for (const Threading threading : kThreadings) {
    EXPECT_EQ(run_on(input, threading), input + "\n\nresult(a x, b y)\n1,2\n1,3\n")
        << name_of(threading);
  }
}

// The whole output of the run below is 40 bytes.
TEST(Run, StopsAtTheFirstFailedWrite) {
  for (const Threading threading : kThreadings) {
    // These fail at the first byte, inside the join line, inside the second line, and at the very
    // last byte. With room for 39 of the 40 bytes the run has nothing left to write after the
    // failure, yet must still report it.
    for (const std::size_t room : {0, 3, 12, 39}) {
      std::istringstream in("join(t, t)\nt(a x)\n1\n2\n");
      LimitedSink full(room);
      std::ostream out(&full);
      StreamLineWriter out_lines(out);
      EXPECT_EQ(run(in, out_lines, threading), RunStatus::write_error)
          << room << ", " << name_of(threading);
    }
  }
}

// A join of `rows` x `rows` rows, one to one, whose echo and result each span many of the
// batches that a pipelined run hands between its threads.
std::string one_to_one_input(int rows) {
  std::string input = "join(a, b)\na(k id, v x)\n";
  for (int i = 0; i < rows; ++i) input += std::to_string(i) + ",left " + std::to_string(i) + "\n";
  // The leading line feed closes the block of a; without it this header would be read as another
  // row of a.
  input += "\nb(k id, w y)\n";
  // The rows of b run backwards, so matching rows stand at different places in the two tables. The
  // test comes before the decrement: for 3 rows, `i` takes the values 2, 1, 0.
  for (int i = rows; i-- > 0;) input += std::to_string(i) + ",right " + std::to_string(i) + "\n";
  return input;
}

TEST(Run, ALargeRunGivesTheSameBytesOnOneThreadOrMany) {
  const std::string input = one_to_one_input(30000);
  // The single-threaded output is the reference for the pipelined modes. They are compared with
  // `EXPECT_TRUE` so that a mismatch does not print the whole texts.
  const std::string single = run_on(input, Threading::single);
  for (const std::size_t compose_threads : {1, 4}) {
    EXPECT_TRUE(testing::output_of(input, Threading::pipelined_echo_before_wait, compose_threads) ==
                single);
    EXPECT_TRUE(testing::output_of(input, Threading::pipelined_read_ahead, compose_threads) ==
                single);
  }
  // And the single-threaded run is the join: spot checks at both ends of the result.
  const std::string result = "\n\nresult(k id, v x, w y)\n0,left 0,right 0\n1,left 1,right 1\n";
  // The echo of this input is as long as the input itself, so the result starts at `input.size()`,
  // with the line feed of the last, empty line and then the separating one.
  EXPECT_EQ(single.compare(input.size(), result.size(), result), 0);
  EXPECT_TRUE(single.ends_with("\n29999,left 29999,right 29999\n"));
}

TEST(Run, AWriteFailingDeepInALargeResultStopsTheRun) {
  const std::string input = one_to_one_input(30000);
  // The header and the two line feeds before it take 25 bytes, so 40 bytes past the echo the write
  // fails within the first row, which is 17 bytes long. One and a half times the input falls past
  // the middle of the result.
  for (const Threading threading : kThreadings) {
    // In the echo, just after it, and far into the result.
    for (const std::size_t room : {input.size() / 2, input.size() + 40, input.size() * 3 / 2}) {
      for (const std::size_t compose_threads : {1, 4}) {
        std::istringstream in(input);
        LimitedSink full(room);
        std::ostream out(&full);
        StreamLineWriter out_lines(out);
        EXPECT_EQ(run(in, out_lines, threading, compose_threads), RunStatus::write_error)
            << room << ", " << name_of(threading) << ", " << compose_threads << " composing";
      }
    }
  }
}

#if defined(__linux__)
// Every thread of a run shares the files open when it starts, in a table of open files of its
// own or the caller's: once the run returns, closing the output must be its last close, or a
// reader of it would wait for more forever.
TEST(Run, LeavesTheOutputOpenNowhereOnceItReturns) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int read_end = pipe_ends[0];
  std::atomic<bool> closed = false;
  // Drains the pipe as the run writes to it, then gives whether its end came within 5 s of the
  // output's close.
  std::future<bool> reached_end = std::async(std::launch::async, [&] {
    // The maximum stands for no deadline yet. It is replaced once, when `closed` is first seen, so
    // the time the runs take does not count against the 5 s.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    char bytes[1 << 16];
    while (std::chrono::steady_clock::now() < deadline) {
      if (closed && deadline == std::chrono::steady_clock::time_point::max()) {
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      }
      // The wait is cut at 100 ms so that the loop gets back to `closed` and the deadline. A plain
      // read would block forever if a write end were still open somewhere.
      pollfd ready{read_end, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t got = ::read(read_end, bytes, sizeof bytes);
      // A read of 0 bytes is the end of the pipe, which comes only when no write end is open; a
      // negative result is an error and counts as failure.
      if (got <= 0) return got == 0;
    }
    return false;
  });
  // Each run writes more than 1 MB, far beyond what a pipe normally holds, so it can finish only
  // because the task above is already reading.
  const std::string input = one_to_one_input(30000);
  // `pipe_ends[1]` stays open through the loop, so closing one run's output does not end the pipe
  // and a single reader serves all the modes. A descriptor left open by any of them shows at the
  // end.
  for (const Threading threading : kThreadings) {
    // A file description of the output's own, as the program opens its output by name.
    platform::OutputFile out("/dev/fd/" + std::to_string(pipe_ends[1]));
    EXPECT_TRUE(out.is_open());
    std::istringstream in(input);
    EXPECT_EQ(run(in, out, threading, 4), RunStatus::ok) << name_of(threading);
    EXPECT_TRUE(out.close());
  }
  ::close(pipe_ends[1]);
  // Set only after the last close, since this starts the 5 s.
  closed = true;
  // `get()` waits for the task, which still uses `read_end`; the descriptor may be closed only
  // after it.
  EXPECT_TRUE(reached_end.get());
  ::close(read_end);
}
#endif

TEST(Run, ComposesOnTheCoresLeftBesideTheWritingOnMachinesOfThreeOrMore) {
  // One core is left for the writing, with at least one thread and at most eight: 4 cores give 3,
  // 0 and 1 still give 1, and both 9 and 64 give 8.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2},
                                                       {4, 3}, {8, 7}, {9, 8}, {64, 8}};
  for (const auto& [cores, threads] : cases) {
    EXPECT_EQ(compose_threads_for(cores), threads) << cores << " cores";
  }
}

}  // namespace
}  // namespace tablejoin
