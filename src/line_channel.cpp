// The queue of batches between two threads, on one mutex and one condition variable.

#include "line_channel.h"

#include <utility>

namespace tablejoin {

LineChannel::LineChannel(std::size_t depth) : slots_(depth > 0 ? depth : 1) {}

bool LineChannel::send(LineBatch& batch) {
  std::unique_lock lock(mutex_);
  if (count_ == slots_.size()) {
    sender_waits_ = true;
    changed_.wait(lock, [this] { return cancelled_ || count_ <= sender_goes_on_at(); });
    sender_waits_ = false;
  }
  if (cancelled_) return false;
  std::swap(batch, slots_[(first_ + count_) % slots_.size()]);
  ++count_;
  // A gathering receiver found the channel empty, and the count goes up one at a time: it meets
  // the half once on the way.
  const bool wake = receiver_waits_ && (!receiver_gathers_ || count_ == receiver_goes_on_at());
  lock.unlock();
  if (wake) changed_.notify_all();
  return true;
}

void LineChannel::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool LineChannel::receive(LineBatch& batch) {
  batch.clear();
  if (batch.text.capacity() > kMaxKeptBytes) batch.release();
  std::unique_lock lock(mutex_);
  receiver_waits_ = true;
  if (count_ == 0) {
    changed_.notify_all();  // to wait_drained()
    receiver_gathers_ = true;
    changed_.wait_for(lock, kMostGathering, [this] {
      return cancelled_ || closed_ || draining_ || count_ >= receiver_goes_on_at();
    });
    receiver_gathers_ = false;
  }
  changed_.wait(lock, [this] { return cancelled_ || closed_ || count_ > 0; });
  if (cancelled_ || count_ == 0) return false;
  std::swap(batch, slots_[first_]);
  first_ = (first_ + 1) % slots_.size();
  --count_;
  receiver_waits_ = false;
  // A waiting sender found the channel full, and the count comes down one at a time: it meets
  // the half once on the way.
  const bool wake = sender_waits_ && count_ == sender_goes_on_at();
  lock.unlock();
  if (wake) changed_.notify_all();
  return true;
}

bool LineChannel::wait_drained() {
  std::unique_lock lock(mutex_);
  draining_ = true;
  if (receiver_gathers_) {
    // A receiver that waits for batches to come, or comes later, needs no waking.
    lock.unlock();
    changed_.notify_all();
    lock.lock();
  }
  changed_.wait(lock, [this] { return cancelled_ || (count_ == 0 && receiver_waits_); });
  draining_ = false;
  return !cancelled_;
}

void LineChannel::cancel() {
  {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (LineBatch& slot : slots_) slot.release();
    count_ = 0;
  }
  changed_.notify_all();
}

bool LineChannel::receiver_waiting() {
  const std::lock_guard lock(mutex_);
  return receiver_waits_ && count_ < receiver_goes_on_at();
}

bool LineChannel::cancelled() {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace tablejoin
