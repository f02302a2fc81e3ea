// Exhausted memory on the second thread of a pipelined run, at every stage of its work:
// building the tables, also on threads that split their rows, the join held before the last,
// composing the result, also on threads of their own. This program
// replaces the global allocation functions, so it stands apart from the other tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "block_loader.h"
#include "join.h"
#include "line_batch.h"
#include "line_sink.h"
#include "parallel_rows.h"
#include "run.h"
#include "runs.h"
#include "table.h"

namespace {

// While `countdown` is above zero, each allocation by a thread other than `spared` counts it
// down, and the one that brings it to zero fails.
std::atomic<long> countdown{0};
std::atomic<std::thread::id> spared;

bool allocation_fails() {
  if (countdown.load(std::memory_order_relaxed) <= 0) return false;
  if (std::this_thread::get_id() == spared.load()) return false;
  return countdown.fetch_sub(1) == 1;
}

}  // namespace

void* operator new(std::size_t size) {
  if (allocation_fails()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  if (allocation_fails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// Never inlined: GCC would then see the std::free of memory that a new-expression got from
// operator new, and warn of a mismatch where there is none.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t /*unused*/) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t /*unused*/) noexcept { std::free(p); }

namespace {

// Three tables of `rows` rows each, joined one to one: the echo spans megabytes, and so does
// the result.
std::string three_tables(int rows) {
  // A join line echoed otherwise than read: a failure may not leave it as read.
  std::string input = "tables\njoin[a, b, c]\n";
  for (const char* name : {"a", "b", "c"}) {
    input += std::string(name) + "(k id, " + name + " text)\n";
    for (int i = 0; i < rows; ++i) input += std::to_string(i) + ",a cell of thirty-odd bytes\n";
    input += "\n";
  }
  return input;
}

// What became of `work` called while the `n`th allocation not of this thread fails.
struct Failure {
  bool failed = false;  // false when the work needed fewer allocations than n
  bool threw = false;   // std::bad_alloc
};
template <class Work>
Failure failing_at(long n, const Work& work) {
  spared = std::this_thread::get_id();
  countdown = n;
  Failure failure;
  try {
    work();
  } catch (const std::bad_alloc&) {
    failure.threw = true;
  }
  failure.failed = countdown.exchange(0) <= 0;
  return failure;
}

// A pipelined run of `in` in which the `n`th allocation not of this thread fails.
struct FailedRun : Failure {
  tablejoin::RunStatus status = tablejoin::RunStatus::ok;
  std::string written;
};
FailedRun run_failing_at(long n, std::istream& in, std::size_t compose_threads = 1) {
  std::ostringstream out;
  tablejoin::StreamLineWriter out_lines(out);
  FailedRun run;
  static_cast<Failure&>(run) = failing_at(n, [&] {
    run.status = tablejoin::run(in, out_lines, tablejoin::Threading::pipelined_echo_before_wait,
                                compose_threads);
  });
  run.written = out.str();
  return run;
}

TEST(SecondThreadAllocFaults, TheFailurePassesToTheCallerWithTheEchoOfEveryLineRead) {
  // Lines come a few at a time, as from a pipe: each read is one block.
  constexpr int kLinesPerRead = 50;
  const std::string input = three_tables(30000);
  std::ostringstream clean;
  tablejoin::StreamLineWriter clean_lines(clean);
  {
    std::istringstream in(input);
    ASSERT_EQ(tablejoin::run(in, clean_lines, tablejoin::Threading::pipelined_echo_before_wait),
              tablejoin::RunStatus::ok);
  }
  const std::string expected = clean.str();
  const std::size_t echo_size = input.size() + 1;  // and the empty line at the end of the input

  // The result composed by the second thread, and by four threads of their own.
  for (const std::size_t compose_threads : {1, 4}) {
    SCOPED_TRACE(compose_threads);
    int during_the_echo = 0;
    int after_the_echo = 0;
    for (long n = 1; n < 400; n += 3) {
      SCOPED_TRACE(n);
      tablejoin::testing::LineSource buf(input, {}, kLinesPerRead);
      std::istream in(&buf);
      const FailedRun run = run_failing_at(n, in, compose_threads);
      const std::string& written = run.written;
      if (!run.failed) {
        EXPECT_EQ(run.status, tablejoin::RunStatus::ok);
        EXPECT_TRUE(written == expected);
        continue;
      }
      ASSERT_TRUE(run.threw);
      // Whole lines, none at all when the first read found no memory.
      EXPECT_TRUE(expected.starts_with(written) && (written.empty() || written.ends_with('\n')));
      // Every line read before the run stopped is echoed, as a whole line; the lines of the last
      // read may wait unread in the stream's buffer.
      EXPECT_GE(std::count(written.begin(), written.end(), '\n'),
                buf.lines_served() - kLinesPerRead);
      ++(written.size() < echo_size ? during_the_echo : after_the_echo);
    }
    // Failures came both while the tables were being built and after the input had ended.
    EXPECT_GT(during_the_echo, 0);
    EXPECT_GT(after_the_echo, 0);
  }
}

TEST(SecondThreadAllocFaults, EveryLineTakenFromTheStreamIsEchoedWhenMemoryRunsOut) {
  // Reads that end inside a line leave its start to the next one; whole reads of rows are lent to
  // the threads that split them, and their echo waits until they come back. Whichever allocation
  // fails, each line whose line feed the run took from the stream is in the echo.
  const std::string input = three_tables(10000);
  std::ostringstream clean;
  tablejoin::StreamLineWriter clean_lines(clean);
  {
    std::istringstream in(input);
    ASSERT_EQ(tablejoin::run(in, clean_lines, tablejoin::Threading::pipelined_echo_before_wait),
              tablejoin::RunStatus::ok);
  }
  const std::string expected = clean.str();
  struct Case {
    std::size_t read_bytes;
    std::size_t compose_threads;
    bool tells_size;  // read on without waiting; otherwise, as a pipe, echoed before each read
    long most_allocations;
    long step;
  };
  for (const Case& c :
       {Case{1000, 1, false, 60, 1}, Case{std::size_t{1} << 16, 4, false, 100000, 3},
        Case{std::size_t{1} << 16, 4, true, 100000, 3}}) {
    SCOPED_TRACE(std::to_string(c.read_bytes) + " bytes a read, " +
                 std::to_string(c.compose_threads) + " composing, " + (c.tells_size ? "" : "not ") +
                 "telling its size");
    int failed_runs = 0;
    for (long n = 1; n < c.most_allocations; n += c.step) {
      SCOPED_TRACE(n);
      tablejoin::testing::FailingSource buf(input, std::string::npos, c.read_bytes, c.tells_size);
      std::istream in(&buf);
      const FailedRun run = run_failing_at(n, in, c.compose_threads);
      if (!run.failed) break;  // the second thread needed fewer allocations than n
      ++failed_runs;
      ASSERT_TRUE(run.threw);
      const std::string& written = run.written;
      const std::string taken = input.substr(0, buf.taken());
      EXPECT_TRUE(expected.starts_with(written) && (written.empty() || written.ends_with('\n')));
      ASSERT_GE(std::count(written.begin(), written.end(), '\n'),
                std::count(taken.begin(), taken.end(), '\n'))
          << written.size() << " bytes echoed of " << taken.size() << " taken";
    }
    EXPECT_GT(failed_runs, 10);
  }
}

TEST(SecondThreadAllocFaults, APartThatFindsNoMemoryFailsTheEndOfItsBlock) {
  tablejoin::BlockLoader loader(2, ",");
  tablejoin::Table table("t(a b, c d)");
  loader.open(table);
  spared = std::this_thread::get_id();
  countdown = 1;  // the first allocation of a thread that splits a part
  const std::string line = std::string(500, 'x') + "," + std::string(500, 'y');
  // The failure comes back to the reading thread with the rows of the part that met it, later
  // or at the end of the block.
  EXPECT_THROW(
      {
        for (int i = 0; i < 600; ++i) loader.add(line);
        loader.finish();
      },
      std::bad_alloc);
  EXPECT_LE(countdown.exchange(0), 0);
}

// Keeps every batch it takes, and starves, so that threads of their own compose. Its third batch
// from the calling thread, which comes once they have started, waits until one of them has
// allocated, so that they take part in the work however loaded the machine is.
class KeptLines final : public tablejoin::LineSink {
 public:
  explicit KeptLines(long countdown_at_start = 0) : countdown_at_start_(countdown_at_start) {}

  bool take(tablejoin::LineBatch& batch) override {
    if (countdown_at_start_ > 0 && std::this_thread::get_id() == spared.load() &&
        ++batches_from_caller_ == 3) {
      for (int i = 0; i < 100000 && countdown.load() == countdown_at_start_; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    text += batch.text;
    batch.clear();
    return true;
  }
  bool starved() const override { return true; }

  std::string text;

 private:
  const long countdown_at_start_;
  int batches_from_caller_ = 0;
};

TEST(SecondThreadAllocFaults, RowsComposedOnManyThreadsAreHandedOnInOrderUntilMemoryRunsOut) {
  // Batches of a byte make ranges of a row each, so that the threads often meet where they take
  // ranges, and the list of ranges often grows.
  constexpr std::size_t kBatchBytes = 1;
  tablejoin::Table left("a(k x, v y)");
  tablejoin::Table right("b(k x, w z)");
  for (int i = 0; i < 400; ++i) {
    left.add_row(std::to_string(i) + ",a" + std::to_string(i), ",");
    right.add_row(std::to_string(i) + ",b" + std::to_string(i), ",");
  }
  const tablejoin::Join join(left, right);
  KeptLines all;
  ASSERT_TRUE(tablejoin::write_rows_in_parallel(join, 1, all, kBatchBytes));
  int failed_runs = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    KeptLines sink(n);
    const Failure failure =
        failing_at(n, [&] { tablejoin::write_rows_in_parallel(join, 4, sink, kBatchBytes); });
    if (!failure.failed) {  // the threads needed fewer allocations than n
      EXPECT_TRUE(sink.text == all.text);
      break;
    }
    ++failed_runs;
    EXPECT_TRUE(failure.threw);
    // Whichever allocation failed, the lines handed on are the first ones, none left out.
    ASSERT_TRUE(all.text.starts_with(sink.text)) << sink.text.size() << " bytes handed on";
  }
  EXPECT_GT(failed_runs, 10);
}

}  // namespace
