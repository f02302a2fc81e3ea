// A run: the reading loop on one thread or two, and the result after it.

#include "run.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "input_format.h"
#include "line_reader.h"
#include "line_sink.h"
#include "pipeline.h"
#include "read_ahead.h"
#include "result.h"
#include "table_composer.h"

namespace tablejoin {
namespace {

// The echo of the batches read, in the order read, where the input's reader may take a batch to
// split its rows where they lie (InputReader::read): the batches after it wait until it is back.
// A batch read is never empty, so an empty one held stands for one taken.
class Echo {
 public:
  Echo(InputReader& input, LineSink& sink) : input_(input), sink_(sink) {
    spares_.reserve(kMostSpares);
  }

  // Hands the sink `batch`, as input.read() left it, after every batch before it, and leaves an
  // emptied batch there. False once the sink fails.
  bool take(LineBatch& batch) {
    if (held_.empty() && !batch.empty()) return sink_.take(batch);
    try {
      held_.push_back(std::move(batch));
    } catch (...) {
      // With no room to hold it, the batch goes on at once, after the batches before it.
      if (finish() && (!batch.empty() || input_.take_lent(batch, true))) sink_.take(batch);
      throw;
    }
    if (spares_.empty()) {
      batch = LineBatch();
    } else {
      batch = std::move(spares_.back());
      spares_.pop_back();
    }
    return hand_on(false);
  }
  // Hands the sink every batch held, waiting for those taken. False once the sink fails.
  bool finish() { return hand_on(true); }

 private:
  // Hands the sink the batches held, oldest first, as far as those taken are back; with `wait`,
  // waits for them.
  bool hand_on(bool wait) {
    while (!held_.empty()) {
      LineBatch& oldest = held_.front();
      if (oldest.empty() && !input_.take_lent(oldest, wait)) break;
      if (!sink_.take(oldest)) return false;
      if (spares_.size() < kMostSpares) spares_.push_back(std::move(oldest));
      held_.pop_front();
    }
    return true;
  }

  // The batches held give back as many emptied ones, kept for the reads to come, so that each
  // read does not find its room anew: as many as are lent at most, and a few more.
  static constexpr std::size_t kMostSpares = 16;

  InputReader& input_;
  LineSink& sink_;
  std::deque<LineBatch> held_;
  std::vector<LineBatch> spares_;  // emptied by the sink
};

// Hands `input` the lines that `next` reads into a batch, as ReadAhead::read does, a batch at a
// time, and `echo` what it leaves of them, until the input ends. Every line read goes to `sink`,
// in order, also when handling one of them fails. False once the sink fails.
template <class Next>
bool read_lines(const Next& next, InputReader& input, Echo& echo, LineSink& sink) {
  LineBatch batch;
  while (next(batch)) {
    if (batch.empty()) {
      // The reading is about to wait: the echo is to be whole first.
      if (!echo.finish()) return false;
      continue;
    }
    try {
      input.read(batch);
    } catch (...) {
      if (echo.finish()) sink.take(batch);
      throw;
    }
    if (!echo.take(batch)) return false;
  }
  return echo.finish();
}

// Reads the lines and hands them to `input` and their echo to `sink` a read at a time. Every
// line read goes to `sink`, also when handling one of them fails. `before_wait` is the reader's.
// With `read_ahead`, the reading takes a thread of its own where the system gives one, which has
// ended when this returns. False once the sink fails.
bool read_and_echo(LineReader& reader, InputReader& input, LineSink& sink,
                   const std::function<bool()>& before_wait, bool read_ahead) {
  // Before any reading, so that its memory can not be missing once lines are taken.
  Echo echo(input, sink);
  const std::function<bool()> echo_then_wait = [&] { return echo.finish() && before_wait(); };
  std::optional<ReadAhead> ahead;
  if (read_ahead) {
    try {
      ahead.emplace(reader, before_wait);
    } catch (const std::system_error&) {
      // No thread to be had: this one reads too.
    }
  }
  const auto next = [&](LineBatch& batch) {
    return ahead ? ahead->read(batch) : reader.read(batch, echo_then_wait);
  };
  try {
    return read_lines(next, input, echo, sink);
  } catch (...) {
    // The lines read go on in their order: those held, then those read ahead.
    if (echo.finish() && ahead) ahead->hand_rest(sink);
    throw;
  }
}

// The work of a run on whichever thread: reads the input and echoes it (read_and_echo), then,
// after a join line, composes the result.
RunStatus read_and_join(LineReader& reader, InputReader& input, LineSink& sink,
                        const std::function<bool()>& before_wait, std::size_t batch_bytes,
                        std::size_t compose_threads, bool read_ahead) {
  if (!read_and_echo(reader, input, sink, before_wait, read_ahead)) {
    return RunStatus::write_error;
  }
  if (reader.failed()) return RunStatus::read_error;
  if (!input.joined()) return RunStatus::ok;
  input.end();
  return compose_result(input.join_list(), input.tables(), sink, batch_bytes, compose_threads)
             ? RunStatus::ok
             : RunStatus::write_error;
}

}  // namespace

RunStatus run(std::istream& in, LineWriter& out, Threading threading, std::size_t compose_threads) {
  LineReader reader(in);
  // On three cores or more, the rows are split into cells on one thread fewer than compose,
  // while the thread that handles the lines copies them out for those threads, and another
  // reads the next lines meanwhile.
  const bool split_apart = threading != Threading::single && compose_threads > 1;
  InputReader input(split_apart ? compose_threads - 1 : 0);
  if (threading != Threading::single) {
    std::optional<Pipeline> pipeline;
    try {
      pipeline.emplace(
          [&](LineSink& sink, const std::function<bool()>& before_wait) {
            return read_and_join(reader, input, sink, before_wait, Pipeline::kBatchBytes,
                                 compose_threads, split_apart);
          },
          threading == Threading::pipelined_read_ahead);
    } catch (const std::system_error&) {
      // No thread to be had: the run goes on in this one.
    }
    if (pipeline) return pipeline->write(out);
  }
  return read_and_join(
      reader, input, out, [] { return true; }, TableComposer::kDefaultBatchBytes, 1, false);
}

std::size_t compose_threads_for(std::size_t cores) {
  // The writing thread keeps a core; with two cores or fewer the second thread composes alone.
  constexpr std::size_t kMostComposeThreads = 8;
  return cores <= 2 ? 1 : std::min(cores - 1, kMostComposeThreads);
}

}  // namespace tablejoin
