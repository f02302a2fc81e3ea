// The second thread of a run, and the calling thread's writing of what it sends.

#include "pipeline.h"

#include <utility>

#include "platform.h"

namespace tablejoin {

Pipeline::Pipeline(Work work, bool read_ahead)
    : thread_([this, work = std::move(work), read_ahead] { this->work(work, read_ahead); }) {}

Pipeline::~Pipeline() {
  lines_.cancel();
  if (thread_.joinable()) thread_.join();
}

RunStatus Pipeline::write(LineWriter& out) {
  LineBatch batch;
  try {
    while (lines_.receive(batch)) {
      if (!out.take(batch)) return stop(RunStatus::write_error);
    }
  } catch (...) {
    stop(RunStatus::write_error);
    throw;
  }
  thread_.join();
  if (failure_) std::rethrow_exception(failure_);
  return status_;
}

void Pipeline::work(const Work& work, bool read_ahead) {
  // The calling thread, alone on its table of open files, then writes every line without the
  // system counting a reference to the output.
  platform::unshare_file_table();
  try {
    const std::function<bool()> before_wait = [this, read_ahead] {
      return read_ahead || lines_.wait_drained();
    };
    status_ = work(lines_, before_wait);
  } catch (...) {
    failure_ = std::current_exception();  // read by write() once the thread has ended
  }
  lines_.close();
}

RunStatus Pipeline::stop(RunStatus status) {
  lines_.cancel();
  thread_.join();
  return status;
}

}  // namespace tablejoin
