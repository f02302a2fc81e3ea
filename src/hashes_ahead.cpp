// The blocks of hashes, the threads that hash them, and the caller that takes them in turn.

#include "hashes_ahead.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

namespace tablejoin {

HashesAhead::HashesAhead(RowNumber row_count, const HashRows& hash_rows, std::size_t threads)
    : row_count_(row_count),
      hash_rows_(hash_rows),
      block_count_((std::size_t{row_count} + kBlockRows - 1) / kBlockRows),
      slots_(std::min(block_count_, kBlocksAhead)) {
  // The caller hashes too, and a thread for each block at most.
  const std::size_t others = std::min({threads, kMostThreads, block_count_});
  if (others > 1) threads_.reserve(others - 1);
  try {
    while (threads_.size() + 1 < others) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // As many as the system gives: the caller hashes what no thread does.
  } catch (...) {
    stop();  // which the destructor of an object whose constructor throws does not
    throw;
  }
}

HashesAhead::~HashesAhead() { stop(); }

void HashesAhead::stop() noexcept {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

HashesAhead::Block HashesAhead::rows_of(std::size_t k) const {
  const auto end = static_cast<RowNumber>(row_count_ - k * kBlockRows);
  const RowNumber begin = end > kBlockRows ? end - kBlockRows : 0;
  return {begin, end, slots_[k % slots_.size()].hashes.data()};
}

bool HashesAhead::next(Block& block) {
  std::unique_lock lock(mutex_);
  if (given_ > 0) slots_[(given_ - 1) % slots_.size()].ready = false;
  if (given_ == block_count_) return false;
  const std::size_t k = given_++;
  // The threads that found no room are woken once half the slots are free, not for every slot:
  // a wake-up costs the caller a system call, dearer than placing a block where the machine is
  // virtual, and the blocks still hashed keep it busy meanwhile.
  if (free_slots() == wake_at()) room_.notify_all();
  Slot& slot = slots_[k % slots_.size()];
  // Rather than wait for a thread to hash block k, the caller hashes the next blocks not taken,
  // block k itself when no thread took it yet. Only the caller makes room, so once there is
  // none it waits for block k alone.
  while (!slot.ready && has_room()) {
    const std::size_t next = taken_++;
    lock.unlock();
    hash(next);
    lock.lock();
    slots_[next % slots_.size()].ready = true;
  }
  ready_.wait(lock, [&] { return slot.ready; });
  if (slot.failure) std::rethrow_exception(std::exchange(slot.failure, nullptr));
  block = rows_of(k);
  return true;
}

void HashesAhead::hash(std::size_t k) noexcept {
  Slot& slot = slots_[k % slots_.size()];
  try {
    const Block rows = rows_of(k);
    slot.hashes.resize(rows.end - rows.begin);
    hash_rows_(rows.begin, rows.end, slot.hashes.data());
  } catch (...) {
    slot.failure = std::current_exception();
  }
}

void HashesAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Block k's slot is free once the caller has moved past block k - slots.
    room_.wait(lock, [this] { return stopping_ || taken_ == block_count_ || has_room(); });
    if (stopping_ || taken_ == block_count_) return;
    const std::size_t k = taken_++;
    lock.unlock();
    hash(k);
    lock.lock();
    slots_[k % slots_.size()].ready = true;
    ready_.notify_one();
  }
}

}  // namespace tablejoin
