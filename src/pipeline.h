// The two threads of a run: a second thread reads, handles and composes, and hands its lines
// through a LineChannel to the calling thread, which only writes them.

#ifndef TABLEJOIN_PIPELINE_H_
#define TABLEJOIN_PIPELINE_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

#include "line_channel.h"
#include "line_sink.h"
#include "line_writer.h"
#include "run.h"

namespace tablejoin {

// Destroying a pipeline before write() ends stops its work's sink and waits for the thread.
//
// The second thread and the threads it starts have a table of open files apart from the calling
// thread's (platform::unshare_file_table): the files open when the pipeline starts are open in
// both, and one that the work opens is open in its own alone. A file open in both stays open
// until it is closed in both or the threads of one of them have all ended.
class Pipeline {
 public:
  // The second thread's work: it hands its lines to `sink` and calls `before_wait` before a read
  // that may wait, stopping when that gives false. It gives how the run ended.
  using Work = std::function<RunStatus(LineSink& sink, const std::function<bool()>& before_wait)>;

  // The size of the batches the second thread sends: the threads meet once per batch.
  static constexpr std::size_t kBatchBytes = std::size_t{1} << 16;

  // Starts the thread on `work`. With `read_ahead` its reading runs ahead of the writing;
  // without, it waits before a read that may wait until every line sent so far is written.
  // Throws std::system_error when no thread can be started.
  Pipeline(Work work, bool read_ahead);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline();

  // Writes to `out` the lines that the work sends until it ends, and gives how the run ended.
  // Rethrows the exception that stopped the work, unless a write failed first.
  RunStatus write(LineWriter& out);

 private:
  // Eight batches in flight let the writing fall half a megabyte behind, so that the end of the
  // input, where the second thread builds the joins' indexes, finds the writing busy with the
  // echo.
  static constexpr std::size_t kDepth = 8;

  void work(const Work& work, bool read_ahead);
  RunStatus stop(RunStatus status);

  LineChannel lines_{kDepth};
  RunStatus status_ = RunStatus::ok;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once everything it uses exists
};

}  // namespace tablejoin

#endif  // TABLEJOIN_PIPELINE_H_
