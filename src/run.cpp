// A run: the reading loop on one thread or two, and the result after it.

#include "run.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string_view>
#include <system_error>

#include "input_format.h"
#include "line_reader.h"
#include "line_sink.h"
#include "pipeline.h"
#include "read_ahead.h"
#include "result.h"
#include "table_composer.h"

namespace tablejoin {
namespace {

// The work of a run on whichever thread: reads the lines, hands them to `input` and their echo
// to `sink` a read at a time, then, after a join line, the result. Every line read goes to
// `sink`, also when handling one of them fails. `before_wait` is the reader's. With
// `read_ahead`, the reading takes a thread of its own where the system gives one.
RunStatus read_and_join(LineReader& reader, InputReader& input, LineSink& sink,
                        const std::function<bool()>& before_wait, std::size_t batch_bytes,
                        std::size_t compose_threads, bool read_ahead) {
  std::optional<ReadAhead> ahead;
  if (read_ahead) {
    try {
      ahead.emplace(reader, before_wait);
    } catch (const std::system_error&) {
      // No thread to be had: this one reads too.
    }
  }
  const auto next = [&](LineBatch& batch) {
    return ahead ? ahead->read(batch) : reader.read(batch, before_wait);
  };
  LineBatch batch;
  while (next(batch)) {
    try {
      input.read(batch);
    } catch (...) {
      sink.take(batch);
      if (ahead) ahead->hand_rest(sink);
      throw;
    }
    if (!sink.take(batch)) return RunStatus::write_error;
  }
  ahead.reset();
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
