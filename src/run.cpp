#include "run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "input_format.h"
#include "join.h"
#include "line_channel.h"
#include "line_reader.h"
#include "line_sink.h"
#include "parallel_rows.h"
#include "table.h"
#include "table_writer.h"

namespace tablejoin {
namespace {

// A join whose first table has fewer rows is composed on the thread at hand: threads of their
// own would cost more to start than they could save.
constexpr std::size_t kParallelFirstRows = 256;

// Writes the empty line and the join of the listed tables from left to right, streamed: each
// result row is written as it is found, so that neither the result nor any join before it has to
// fit in memory. The rows are composed on up to `threads` threads. False once `sink` failed.
bool write_result(LineSink& sink, std::size_t batch_bytes, std::size_t threads,
                  const std::vector<std::uint32_t>& join_list, const Registry& tables) {
  TableWriter writer(sink, batch_bytes);
  writer.line("");
  if (!writer.ok()) return false;
  if (join_list.size() == 1) {
    // A single table is written as read, under no name.
    writer.table("", tables.at(join_list.front()));
    return writer.ok();
  }
  // The list of tables serves to build the join alone, and is gone before the rows come.
  const Join join = [&] {
    std::vector<const Table*> listed;
    listed.reserve(join_list.size());
    for (const std::uint32_t place : join_list) listed.push_back(&tables.at(place));
    return Join(listed);
  }();
  writer.header("result", join.labels());
  if (!writer.ok()) return false;
  if (threads > 1 && join.first_rows() >= kParallelFirstRows) {
    return write_rows_in_parallel(join, threads, sink, batch_bytes);
  }
  join.for_each_row([&](const std::vector<std::string_view>& cells) {
    writer.row(cells);
    return writer.ok();
  });
  writer.hand_over();
  return writer.ok();
}

// The work of a run from the join line on, on whichever thread: reads the lines after it,
// hands them to `blocks` and their echo to `sink` a read at a time, then the result. Every line
// read goes to `sink`, also when handling one of them fails. `before_wait` is the reader's.
RunStatus echo_and_join(LineReader& reader, BlockReader& blocks, LineSink& sink,
                        const std::function<bool()>& before_wait, std::size_t batch_bytes,
                        std::size_t compose_threads) {
  LineBatch batch;
  while (reader.read(batch, before_wait)) {
    try {
      batch.for_each_line(
          [&](std::string_view line) { blocks.handle(line.substr(0, line.size() - 1)); });
    } catch (...) {
      sink.take(batch);
      throw;
    }
    if (!sink.take(batch)) return RunStatus::write_error;
  }
  if (reader.failed()) return RunStatus::read_error;
  blocks.end_block();
  return write_result(sink, batch_bytes, compose_threads, blocks.join_list(), blocks.tables())
             ? RunStatus::ok
             : RunStatus::write_error;
}

// The second thread of a run (CONTRIBUTING.md tells the design): from the join line on, it
// reads, handles and echoes the lines and composes the result, while the calling thread only
// writes.
// Destroying a pipeline before write() ends stops its thread and waits for it.
class Pipeline {
 public:
  // Starts the thread. With `read_ahead` its reading runs ahead of the writing; without, it
  // waits before a read that may wait until every line read so far is written. Throws
  // std::system_error when no thread can be started.
  // The result's rows are composed on up to `compose_threads` threads (see write_result).
  Pipeline(LineReader& reader, BlockReader& blocks, bool read_ahead, std::size_t compose_threads)
      : thread_([this, &reader, &blocks, read_ahead, compose_threads] {
          work(reader, blocks, read_ahead, compose_threads);
        }) {}
  ~Pipeline() {
    lines_.cancel();
    if (thread_.joinable()) thread_.join();
  }

  // Writes to `out` the lines that the second thread sends until it ends, and gives how the run
  // ended. Rethrows the exception that stopped the thread, unless a write failed first.
  RunStatus write(LineWriter& out) {
    WriterSink sink(out);
    LineBatch batch;
    try {
      while (lines_.receive(batch)) {
        if (!sink.take(batch)) return stop(RunStatus::write_error);
      }
    } catch (...) {
      stop(RunStatus::write_error);
      throw;
    }
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return status_;
  }

 private:
  // The threads meet once a batch. Eight batches in flight let the writing fall half a
  // megabyte behind, so that the end of the input, where the second thread builds the joins'
  // indexes, finds the writing busy with the echo.
  static constexpr std::size_t kBatchBytes = std::size_t{1} << 16;
  static constexpr std::size_t kDepth = 8;

  void work(LineReader& reader, BlockReader& blocks, bool read_ahead, std::size_t compose_threads) {
    try {
      ChannelSink sink(lines_);
      const std::function<bool()> before_wait = [this, read_ahead] {
        return read_ahead || lines_.wait_drained();
      };
      status_ = echo_and_join(reader, blocks, sink, before_wait, kBatchBytes, compose_threads);
    } catch (...) {
      failure_ = std::current_exception();  // read by write() once the thread has ended
    }
    lines_.close();
  }

  RunStatus stop(RunStatus status) {
    lines_.cancel();
    thread_.join();
    return status;
  }

  LineChannel lines_{kDepth};
  RunStatus status_ = RunStatus::ok;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once everything it uses exists
};

// Reads one line into `line`, without its line end. False at a read error.
bool read_line(std::istream& in, std::string& line) {
  line.clear();
  try {
    std::getline(in, line);
  } catch (const std::ios_base::failure&) {
    return false;  // only when the caller asked `in` to throw on errors
  }
  if (in.bad() || (in.fail() && !in.eof())) return false;
  if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Reads and echoes the lines up to the join line, one at a time, and lists the join line's
// names in `blocks`. Gives ok at the join line or at the end of an input without one.
RunStatus read_preamble(std::istream& in, LineWriter& out, BlockReader& blocks) {
  std::string line;
  while (!in.eof()) {
    if (!read_line(in, line)) return RunStatus::read_error;
    const bool join_line = is_join_line(line);
    if (join_line) {
      JoinLine join = read_join_line(line);
      blocks.list(join.names);
      line = std::move(join.echo);
    }
    line.push_back('\n');
    if (!out.write_line(line)) return RunStatus::write_error;
    if (join_line) break;
  }
  return RunStatus::ok;
}

}  // namespace

RunStatus run(std::istream& in, LineWriter& out, Threading threading, std::size_t compose_threads) {
  BlockReader blocks;
  const RunStatus status = read_preamble(in, out, blocks);
  if (status != RunStatus::ok || blocks.join_list().empty()) return status;
  LineReader reader(in);
  if (threading != Threading::single) {
    std::optional<Pipeline> pipeline;
    try {
      pipeline.emplace(reader, blocks, threading == Threading::pipelined_read_ahead,
                       compose_threads);
    } catch (const std::system_error&) {
      // No thread to be had: the run goes on in this one.
    }
    if (pipeline) return pipeline->write(out);
  }
  WriterSink sink(out);
  return echo_and_join(
      reader, blocks, sink, [] { return true; }, TableWriter::kDefaultBatchBytes, 1);
}

std::size_t compose_threads_for(std::size_t cores) {
  // The writing thread keeps a core; with two cores or fewer the second thread composes alone.
  constexpr std::size_t kMostComposeThreads = 8;
  return cores <= 2 ? 1 : std::min(cores - 1, kMostComposeThreads);
}

}  // namespace tablejoin
