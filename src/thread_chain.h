// Threads that start one another: the caller starts the first, and each starts the next before
// it goes to work. Where starting a thread takes tens of microseconds, as in some virtual
// machines, the caller goes on at once instead of paying for every start in turn, and the
// threads that have started work while the others start.

#ifndef TABLEJOIN_THREAD_CHAIN_H_
#define TABLEJOIN_THREAD_CHAIN_H_

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tablejoin {

class ThreadChain {
 public:
  // Starts up to `count` threads that each run `work`, as many as the system gives: the first
  // before this returns, unless the system gives none. `work` must not throw, and must return
  // once its owner tells it to, before join().
  ThreadChain(std::size_t count, std::function<void()> work);
  ThreadChain(const ThreadChain&) = delete;
  ThreadChain& operator=(const ThreadChain&) = delete;
  ~ThreadChain() { join(); }

  // True when a thread started, so that `work` is under way or done.
  bool started() const {
    const std::lock_guard lock(mutex_);
    return !threads_.empty();
  }
  // Starts no more threads and waits for those started.
  void join();

 private:
  // Starts the next thread unless all have, or the chain is closed. REQUIRES: mutex_ held.
  void start_next();

  const std::size_t count_;
  const std::function<void()> work_;
  mutable std::mutex mutex_;
  bool closed_ = false;  // no more threads are started
  // Reserved for count_ threads, so that one started by another never moves those before it.
  std::vector<std::thread> threads_;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_THREAD_CHAIN_H_
