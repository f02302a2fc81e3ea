// The parts of a block, queued to the threads that split them and handed to its table in order.

#include "block_loader.h"

#include <cassert>
#include <new>
#include <system_error>
#include <utility>

#include "platform.h"

namespace tablejoin {
namespace {

// Large enough that a thread meets the others once per several thousand short rows, small
// enough that the part left to split when a block ends is soon done. A part's text is above
// the allocator's mmap threshold (platform.h), so each new one would be mapped, faulted in a
// page at a time and unmapped again: the texts are reused instead.
constexpr std::size_t kPartBytes = std::size_t{1} << 18;

}  // namespace

BlockLoader::BlockLoader(std::size_t threads, std::string_view separator)
    : most_threads_(threads), separator_(separator), lent_(threads + 1) {
  assert(threads >= 1);
  spare_.reserve(threads);  // a spare text a thread
}

BlockLoader::~BlockLoader() {
  stop();
  for (std::thread& thread : threads_) thread.join();
}

void BlockLoader::stop() {
  std::vector<std::string> spare;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    spare.swap(spare_);
  }
  queued_.notify_all();
  spare.clear();  // freed before the free memory goes back
  platform::release_free_memory();
}

void BlockLoader::open(Table& table) {
  assert(table_ == nullptr);
  table_ = &table;
}

void BlockLoader::add(std::string_view line) {
  assert(table_ != nullptr);
  if (gathering_.size() + line.size() >= kPartBytes) queue();
  make_room();
  gathering_.append(line);
  gathering_.push_back('\n');
}

void BlockLoader::add_lines(std::string_view lines) {
  assert(table_ != nullptr && (lines.empty() || lines.back() == '\n'));
  if (gathering_.size() + lines.size() > kPartBytes) queue();
  if (lines.size() >= kPartBytes) {
    // Lines as long as a part are split where they lie, rather than copied first.
    Part part;
    part.rows.add_rows(lines, separator_);
    part.rows.release_spare();
    add_split(std::move(part));
    return;
  }
  make_room();
  gathering_.append(lines);
}

bool BlockLoader::lend(std::string& lines) {
  assert(table_ != nullptr && !lines.empty() && lines.back() == '\n');
  if (!started_) start();
  if (threads_.empty()) return false;
  queue();  // the lines gathered before these go first
  append_done();
  Part part;
  {
    std::unique_lock lock(mutex_);
    if (lent_count_ == lent_.size()) return false;
    taken_.wait(lock, [this] { return next_ == parts_.size(); });
    part.lent_to = (oldest_lent_ + lent_count_) % lent_.size();
    part.lines.swap(lines);
    try {
      parts_.push_back(std::move(part));
    } catch (...) {
      lines.swap(part.lines);  // a deque that can not grow leaves what it was given as it was
      throw;
    }
    ++lent_count_;
    ++open_;
  }
  ++block_parts_;
  queued_.notify_one();
  return true;
}

bool BlockLoader::take_lent(std::string& lines, bool wait) noexcept {
  std::unique_lock lock(mutex_);
  if (lent_count_ == 0) return false;
  Lent& oldest = lent_[oldest_lent_];
  if (!oldest.back) {
    if (!wait) return false;
    taken_.wait(lock, [&oldest] { return oldest.back; });
  }
  lines.swap(oldest.lines);
  oldest.back = false;
  oldest_lent_ = (oldest_lent_ + 1) % lent_.size();
  --lent_count_;
  return true;
}

void BlockLoader::make_room() {
  if (gathering_.capacity() >= kPartBytes) return;
  {
    const std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      gathering_.swap(spare_.back());
      spare_.pop_back();
    }
  }
  // A part's room at once, so that it is not copied while it grows.
  gathering_.reserve(kPartBytes);
}

void BlockLoader::queue() {
  if (gathering_.empty()) return;
  if (!started_) start();
  Part part;
  std::swap(part.lines, gathering_);
  if (threads_.empty()) {
    split(part);
    part.lines.clear();
    gathering_.swap(part.lines);  // the room for the next part
    add_split(std::move(part));
    return;
  }
  ++block_parts_;
  {
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [this] { return next_ == parts_.size(); });
    parts_.push_back(std::move(part));
    ++open_;
  }
  queued_.notify_one();
  append_done();
}

void BlockLoader::add_split(Part&& part) {
  ++block_parts_;
  part.done = true;
  {
    std::unique_lock lock(mutex_);
    // After every part queued before it, and for no thread to take.
    taken_.wait(lock, [this] { return next_ == parts_.size(); });
    parts_.push_back(std::move(part));
    next_ = parts_.size();
  }
  append_done();
}

void BlockLoader::append_done() {
  // Each part's rows go to the table as soon as they can, so that the parts' lists of where
  // their rows start are not held beside the table's own.
  std::vector<Part> done;
  {
    const std::lock_guard lock(mutex_);
    for (; next_ > 0 && parts_.front().done; --next_) {
      done.push_back(std::move(parts_.front()));
      parts_.pop_front();
    }
  }
  for (Part& part : done) {
    if (part.failure) std::rethrow_exception(part.failure);
    table_->append_rows(std::move(part.rows));
  }
}

void BlockLoader::start() {
  started_ = true;
  try {
    while (threads_.size() < most_threads_) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // As many as the system gives.
  }
}

void BlockLoader::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || next_ < parts_.size(); });
    if (stopping_) return;
    // A deque's elements stay where they are while parts are added after them or taken from
    // its front, and a part is taken from the front only once done.
    Part& part = parts_[next_++];
    lock.unlock();
    taken_.notify_one();
    split(part);
    lock.lock();
    part.done = true;
    const bool lent = part.lent_to != kNotLent;
    give_back(part);
    if (--open_ == 0 || lent) taken_.notify_one();
  }
}

void BlockLoader::give_back(Part& part) {
  if (part.lent_to != kNotLent) {
    Lent& slot = lent_[part.lent_to];
    slot.lines.swap(part.lines);
    slot.back = true;
    return;
  }
  // Within the room that the constructor made, so that keeping a text never allocates; a text
  // beyond goes with its part, once the part is in the table.
  part.lines.clear();  // its room stays, for another part
  if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(part.lines));
}

void BlockLoader::split(Part& part) const noexcept {
  try {
    part.rows.add_rows(part.lines, separator_);
    part.rows.release_spare();
  } catch (...) {
    part.failure = std::current_exception();
  }
}

void BlockLoader::finish() {
  assert(table_ != nullptr);
  if (block_parts_ == 0) {
    // A block that filled no part: its lines are split here, and the room stays for the next.
    table_->add_rows(gathering_, separator_);
    gathering_.clear();
  } else {
    queue();  // the last lines, split beside the others
    {
      std::unique_lock lock(mutex_);
      taken_.wait(lock, [this] { return open_ == 0; });
    }
    append_done();
  }
  table_ = nullptr;
  block_parts_ = 0;
}

}  // namespace tablejoin
