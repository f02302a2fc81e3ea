// Faults of the streams a run reads and writes, in memory: reads that fail or throw, writes that
// throw, and what the echo holds while the run waits for input; and a missing argument vector.
// Faults of files and processes are in process_faults_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "run.h"
#include "runs.h"

namespace {

using tablejoin::testing::FailingSource;
using tablejoin::testing::kStaff;
using tablejoin::testing::kThreadings;
using tablejoin::testing::LineSource;
using tablejoin::testing::ThrowingOnceSink;

TEST(FaultsInMemoryTest, ReadErrorKeepsTheEchoOfTheWholeLinesRead) {
  // The join line is already in its rebuilt form, so the echo of a line is the line itself.
  const std::string input = kStaff + "\n";
  const std::size_t after_header = input.find("1,10");
  for (const std::size_t limit : {std::size_t{0}, after_header, after_header + 2}) {
    SCOPED_TRACE(limit);
    FailingSource buf(input, limit);
    std::istream in(&buf);
    std::ostringstream out;
    tablejoin::StreamLineWriter out_lines(out);
    EXPECT_EQ(tablejoin::run(in, out_lines), tablejoin::RunStatus::read_error);
    // Only the lines whose LF came before the failure; no result is written.
    const std::size_t last_lf = limit == 0 ? std::string::npos : input.rfind('\n', limit - 1);
    EXPECT_EQ(out.str(), last_lf == std::string::npos ? "" : input.substr(0, last_lf + 1));
  }
}

// An input of `rows` rows that each make a line of about 40 bytes, after the staff tables.
std::string many_rows_input(int rows) {
  std::string input = kStaff + "\nmore(a num, b text)\n";
  for (int i = 0; i < rows; ++i) input += std::to_string(i) + ",a cell of some thirty bytes\n";
  return input;
}

TEST(FaultsInMemoryTest, ReadErrorDeepInALongInputKeepsTheWholeEcho) {
  // Megabytes past the join line, on one thread and on two, where the echo trails the reading.
  const std::string input = many_rows_input(100000);
  for (const tablejoin::Threading threading : kThreadings) {
    for (const std::size_t limit : {input.size() / 3, input.size() - 7}) {
      SCOPED_TRACE(limit);
      FailingSource buf(input, limit);
      std::istream in(&buf);
      std::ostringstream out;
      tablejoin::StreamLineWriter out_lines(out);
      EXPECT_EQ(tablejoin::run(in, out_lines, threading), tablejoin::RunStatus::read_error);
      EXPECT_TRUE(out.str() == input.substr(0, input.rfind('\n', limit - 1) + 1));
    }
  }
}

TEST(FaultsInMemoryTest, AReadErrorInAnInputOfKnownSizeKeepsTheEchoOfTheLinesBeforeIt) {
  // The lines whose line feed came before the failure were read, whatever the input said of
  // its size: they are echoed, and the run reports a read error.
  const std::string input = many_rows_input(100000);
  for (const tablejoin::Threading threading : kThreadings) {
    for (const std::size_t limit : {input.size() / 3, input.size() - 7}) {
      SCOPED_TRACE(limit);
      FailingSource buf(input, limit, 5, /*tells_size=*/true);
      std::istream in(&buf);
      std::ostringstream out;
      tablejoin::StreamLineWriter out_lines(out);
      EXPECT_EQ(tablejoin::run(in, out_lines, threading), tablejoin::RunStatus::read_error)
          << tablejoin::testing::name_of(threading);
      const std::string expected = input.substr(0, input.rfind('\n', limit - 1) + 1);
      EXPECT_TRUE(out.str() == expected)
          << tablejoin::testing::name_of(threading) << ": " << out.str().size() << " of "
          << expected.size() << " bytes echoed";
    }
  }
}

TEST(FaultsInMemoryTest, AnExceptionWhileReadingLeavesTheEchoOfTheLinesBeforeIt) {
  // A stream that throws on a failed read lets the buffer's own exception out of the run.
  const std::string input = many_rows_input(100000);
  for (const tablejoin::Threading threading : kThreadings) {
    const std::size_t limit = input.size() / 2;
    FailingSource buf(input, limit);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    std::ostringstream out;
    tablejoin::StreamLineWriter out_lines(out);
    EXPECT_THROW(tablejoin::run(in, out_lines, threading), std::runtime_error);
    EXPECT_TRUE(out.str() == input.substr(0, input.rfind('\n', limit - 1) + 1));
  }
}

TEST(FaultsInMemoryTest, AnExceptionWhileWritingTheEchoLeavesItInOrder) {
  // Megabytes past the join line, so that on two threads the write that throws comes while the
  // run is still reading. Whatever follows, no line may be written twice or out of its place.
  const std::string input = many_rows_input(100000);
  const std::size_t lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
  for (const tablejoin::Threading threading : kThreadings) {
    for (const int fail_at : {40000, 70000}) {
      SCOPED_TRACE(fail_at);
      ThrowingOnceSink buf(fail_at);
      std::ostream out(&buf);
      tablejoin::StreamLineWriter out_lines(out);
      std::istringstream in(input);
      EXPECT_THROW(tablejoin::run(in, out_lines, threading), std::bad_alloc);
      const std::string& written = buf.text();
      ASSERT_LT(static_cast<std::size_t>(fail_at), lines);
      EXPECT_GE(std::count(written.begin(), written.end(), '\n'), fail_at - 1);
      EXPECT_TRUE(input.starts_with(written) && written.ends_with('\n'));
    }
  }
}

TEST(FaultsInMemoryTest, TheEchoHoldsEveryLineReadWheneverTheRunWaitsForMore) {
  // A run stopped while it waits for input, a pipe that has gone quiet say, leaves the echo of
  // every line read before; only the line being read may be missing. (Reading ahead trades
  // this away, and is only for regular files.)
  // Past the join line, and before it, where the second thread reads the preamble.
  std::string long_preamble;
  for (int i = 0; i < 30000; ++i) {
    long_preamble += "a line before the join line, " + std::to_string(i) + "\n";
  }
  const std::string rows = many_rows_input(60000);
  // Rows of a listed table, which threads of their own split.
  std::string listed_rows = "tables\njoin(more)\nmore(a num, b text)\n";
  for (int i = 0; i < 60000; ++i)
    listed_rows += std::to_string(i) + ",a cell of some thirty bytes\n";
  const std::string preamble_and_rows = long_preamble + many_rows_input(30000);
  struct Case {
    const std::string& input;
    tablejoin::Threading threading;
    std::size_t compose_threads;
    int lines_per_read = 1;
  };
  // The pipelined run with threads that compose, split rows and read apart, too, past the join
  // line, where those threads work; and with reads large enough that the rows of whole reads
  // are split where they lie, and their echo waits for that.
  for (const auto& [input, threading, compose_threads, lines_per_read] :
       {Case{rows, tablejoin::Threading::single, 1},
        Case{rows, tablejoin::Threading::pipelined_echo_before_wait, 1},
        Case{rows, tablejoin::Threading::pipelined_echo_before_wait, 4},
        Case{listed_rows, tablejoin::Threading::pipelined_echo_before_wait, 4},
        Case{listed_rows, tablejoin::Threading::pipelined_echo_before_wait, 4, 7919},
        Case{preamble_and_rows, tablejoin::Threading::single, 1},
        Case{preamble_and_rows, tablejoin::Threading::pipelined_echo_before_wait, 1}}) {
    SCOPED_TRACE(std::to_string(input.size()) + " bytes, " + std::to_string(compose_threads) +
                 " composing, " + std::to_string(lines_per_read) + " lines a read");
    std::ostringstream out;
    tablejoin::StreamLineWriter out_lines(out);
    // Every 7919th line: the lines read before it, and the lines written by then.
    std::vector<std::pair<long, long>> seen;
    LineSource buf(
        input,
        [&](long lines_read) {
          if (lines_read == 0 || lines_read % 7919 != 0) return;
          const std::string written = out.str();
          seen.emplace_back(lines_read, std::count(written.begin(), written.end(), '\n'));
        },
        lines_per_read);
    std::istream in(&buf);
    EXPECT_EQ(tablejoin::run(in, out_lines, threading, compose_threads), tablejoin::RunStatus::ok);
    ASSERT_GE(seen.size(), 5U);
    for (const auto& [read, written] : seen) EXPECT_GE(written, read) << read;
  }
}

TEST(FaultsInMemoryTest, NoArgumentVectorGivesUsageWithAnEmptyName) {
  const char* const argv[] = {nullptr};
  std::ostringstream out;
  tablejoin::StreamLineWriter out_lines(out);
  std::ostringstream err;
  EXPECT_EQ(tablejoin::run_command_line(0, argv, out, err), 1);
  EXPECT_EQ(err.str(), "ERROR: invalid number of parameters\n");
  EXPECT_EQ(out.str(), "example:\n\t input.txt output.txt\n");
}

}  // namespace
