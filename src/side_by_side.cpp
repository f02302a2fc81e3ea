// Running tasks side by side: the threads, the next task to take, and the tasks ended.

#include "side_by_side.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tablejoin {

void run_side_by_side(std::size_t count, std::size_t threads, const SideBySideTask& run) {
  assert(threads >= 1);
  std::mutex mutex;
  std::condition_variable task_ended;
  std::vector<bool> ended(count);
  std::size_t next = 0;        // the first task not taken
  std::exception_ptr failure;  // the first that a task threw
  const WaitFor wait_for = [&](std::size_t task) {
    std::unique_lock lock(mutex);
    assert(task < next);
    task_ended.wait(lock, [&] { return ended[task]; });
  };
  const auto work = [&] {
    std::unique_lock lock(mutex);
    while (next < count && !failure) {
      const std::size_t task = next++;
      lock.unlock();
      std::exception_ptr thrown;
      try {
        run(task, wait_for);
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      if (thrown && !failure) failure = thrown;
      ended[task] = true;
      task_ended.notify_all();
    }
  };
  const std::size_t workers = std::min(threads, count);
  std::vector<std::thread> others;
  others.reserve(workers > 0 ? workers - 1 : 0);
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      others.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: those at hand take the rest
    } catch (...) {
      // The threads started stop after their tasks, and the failure passes on once they have.
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      break;
    }
  }
  work();
  for (std::thread& thread : others) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tablejoin
