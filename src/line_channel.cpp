#include "line_channel.h"

#include <utility>

namespace tablejoin {

LineChannel::LineChannel(std::size_t depth) : depth_(depth > 0 ? depth : 1) {
  spare_.reserve(depth_);
}

bool LineChannel::send(LineBatch& batch) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return cancelled_ || waiting_.size() < depth_; });
  if (cancelled_) return false;
  waiting_.push_back(std::move(batch));
  if (spare_.empty()) {
    batch = LineBatch();
  } else {
    batch = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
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
  std::unique_lock lock(mutex_);
  batch.clear();
  const std::size_t capacity = batch.text.capacity() + batch.ends.capacity() * sizeof(std::size_t);
  if (spare_.size() < depth_ && capacity <= kMaxKeptBytes) {
    spare_.push_back(std::move(batch));
  }
  batch = LineBatch();
  changed_.wait(lock, [this] { return cancelled_ || closed_ || !waiting_.empty(); });
  if (cancelled_ || waiting_.empty()) return false;
  batch = std::move(waiting_.front());
  waiting_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return true;
}

void LineChannel::cancel() {
  {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    waiting_.clear();
  }
  changed_.notify_all();
}

bool LineChannel::cancelled() {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace tablejoin
