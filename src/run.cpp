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
#include "result.h"
#include "table_composer.h"

namespace tablejoin {
namespace {

// The work of a run on whichever thread: reads the lines, hands them to `input` and their echo
// to `sink` a read at a time, then, after a join line, the result. Every line read goes to
// `sink`, also when handling one of them fails. `before_wait` is the reader's.
RunStatus read_and_join(LineReader& reader, InputReader& input, LineSink& sink,
                        const std::function<bool()>& before_wait, std::size_t batch_bytes,
                        std::size_t compose_threads) {
  LineBatch batch;
  while (reader.read(batch, before_wait)) {
    try {
      input.read(batch);
    } catch (...) {
      sink.take(batch);
      throw;
    }
    if (!sink.take(batch)) return RunStatus::write_error;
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
  // Beside the thread that writes and the one that reads, the threads that compose split rows.
  InputReader input(threading != Threading::single && compose_threads > 1 ? compose_threads - 1
                                                                          : 0);
  if (threading != Threading::single) {
    std::optional<Pipeline> pipeline;
    try {
      pipeline.emplace(
          [&](LineSink& sink, const std::function<bool()>& before_wait) {
            return read_and_join(reader, input, sink, before_wait, Pipeline::kBatchBytes,
                                 compose_threads);
          },
          threading == Threading::pipelined_read_ahead);
    } catch (const std::system_error&) {
      // No thread to be had: the run goes on in this one.
    }
    if (pipeline) return pipeline->write(out);
  }
  return read_and_join(
      reader, input, out, [] { return true; }, TableComposer::kDefaultBatchBytes, 1);
}

std::size_t compose_threads_for(std::size_t cores) {
  // The writing thread keeps a core; with two cores or fewer the second thread composes alone.
  constexpr std::size_t kMostComposeThreads = 8;
  return cores <= 2 ? 1 : std::min(cores - 1, kMostComposeThreads);
}

}  // namespace tablejoin
