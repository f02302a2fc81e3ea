// The threads of a chain, each started by the one before.

#include "thread_chain.h"

#include <system_error>
#include <utility>

namespace tablejoin {

ThreadChain::ThreadChain(std::size_t count, std::function<void()> work)
    : count_(count), work_(std::move(work)) {
  threads_.reserve(count);
  const std::lock_guard lock(mutex_);
  start_next();
}

void ThreadChain::start_next() {
  if (closed_ || threads_.size() == count_) return;
  try {
    threads_.emplace_back([this] {
      {
        const std::lock_guard lock(mutex_);
        start_next();
      }
      work_();
    });
  } catch (const std::system_error&) {
    closed_ = true;  // as many as the system gives
  }
}

void ThreadChain::join() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  // Once a thread has ended, the one it started, if any, is in the list: its size is read
  // again after each join.
  std::size_t next = 0;
  while (next < threads_.size()) {
    std::thread& thread = threads_[next++];
    lock.unlock();
    if (thread.joinable()) thread.join();
    lock.lock();
  }
}

}  // namespace tablejoin
