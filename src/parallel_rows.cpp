// The ranges, their pieces and the turn, behind one lock that the threads meet once a piece.

#include "parallel_rows.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "line_batch.h"
#include "table_composer.h"

namespace tablejoin {
namespace {

// What a thread composes at a time: half a batch of the sink's, so that the thread whose turn
// it is hands most pieces on whole instead of copying them into its batch, which all the other
// threads would wait for. Small still, since every thread holds one, and a range that waits
// holds a few.
constexpr std::size_t kPieceBytes = std::size_t{1} << 15;
// The pieces a range comes to, once ranges are sized by what the ones before gave.
constexpr std::uint64_t kRangePieces = 4;
// The rows of a range while no range with rows in it has ended.
constexpr std::size_t kFirstRangeRows = 16;
// Pieces that may wait in all the ranges after the first together.
constexpr std::size_t kWaitingPieces = 32;
// Ranges taken and not yet handed on, a thread, so that ranges that give no rows do not pile up.
constexpr std::size_t kRangesAThread = 2;

class Composers {
 public:
  Composers(const Join& join, std::size_t threads, LineSink& sink, std::size_t batch_bytes)
      : join_(join),
        threads_(threads),
        sink_(sink),
        batch_bytes_(batch_bytes),
        piece_bytes_(std::min(batch_bytes, kPieceBytes)) {}
  Composers(const Composers&) = delete;
  Composers& operator=(const Composers&) = delete;
  ~Composers() { stop(); }

  // Composes on this thread, and on threads of its own once the sink starves, then hands on
  // what is left. False once the sink failed; rethrows the exception that stopped a thread.
  bool run() {
    work();
    close();
    for (std::thread& thread : others_) thread.join();
    if (failure_) std::rethrow_exception(failure_);
    return !sink_failed_ && (out_.empty() || sink_.take(out_));
  }

 private:
  // First table's rows of one range, and the pieces composed while it was not yet its turn.
  struct Range {
    std::size_t rows = 0;
    std::vector<LineBatch> pieces;
    std::size_t bytes = 0;  // of every piece composed, for the size of later ranges
    bool done = false;      // every piece composed
  };

  // A composing thread's sink: the pieces of one range.
  class RangeSink final : public LineSink {
   public:
    RangeSink(Composers& composers, std::size_t range) : composers_(composers), range_(range) {}
    bool take(LineBatch& batch) override { return composers_.add_piece(range_, batch); }

   private:
    Composers& composers_;
    const std::size_t range_;
  };

  void work();
  // Takes the next range of rows: its number and its first table's rows. False once there is
  // none or the work is cancelled.
  bool take_range(std::size_t& range, std::size_t& begin, std::size_t& end);
  // Takes a piece of range `range` and leaves an emptied batch in its place: hands it on when
  // its turn has come, else keeps it, waiting while too many wait. False once the work is
  // cancelled.
  bool add_piece(std::size_t range, LineBatch& piece);
  // Marks range `range` done; on its turn, hands on the pieces of every done range after it
  // and the turn to the first that is not.
  void end_range(std::size_t range);
  // Appends `pieces` to the batch for the sink, handing it on whenever it is full; only the
  // thread whose turn it is calls it, outside the lock. False once the sink has failed.
  bool hand_on(std::vector<LineBatch>& pieces);
  bool hand_on(LineBatch& piece);
  // Gives emptied pieces back for reuse.
  void recycle(std::vector<LineBatch>& pieces);
  void cancel(std::exception_ptr failure = nullptr);
  // Starts the threads of its own, as many as the system gives, unless they were started or
  // run() no longer waits for them.
  void start_others();
  // Ends the starting of threads, so that others_ holds all there will be.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void stop() {
    cancel();
    close();
    for (std::thread& thread : others_) {
      if (thread.joinable()) thread.join();
    }
  }

  Range& range_at(std::size_t range) { return ranges_[range - first_range_]; }
  // The rows of the next range: enough for about kRangePieces pieces at the bytes per row of the
  // ranges that ended, and a share of the rows left, so that a join that gives few rows still
  // spreads them over the threads.
  std::size_t next_range_rows() const;

  const Join& join_;
  const std::size_t threads_;
  LineSink& sink_;
  const std::size_t batch_bytes_;
  const std::size_t piece_bytes_;
  std::vector<std::thread> others_;  // changed under the lock, until closed_
  // The batch for the sink, and how many batches found it idle; only the thread whose turn it
  // is touches them.
  LineBatch out_;
  int starved_batches_ = 0;

  std::mutex mutex_;
  std::condition_variable room_;  // for the threads that wait for their turn or for room
  // The ranges taken and not yet handed on, the oldest, `first_range_`, first: its turn it is.
  std::deque<Range> ranges_;
  std::size_t first_range_ = 0;
  std::size_t next_row_ = 0;  // of the first table, where the next range starts
  std::size_t waiting_ = 0;   // pieces in the ranges after the first
  std::uint64_t rows_ended_ = 0;
  std::uint64_t bytes_ended_ = 0;
  std::vector<LineBatch> spare_;  // emptied pieces, whose memory the threads reuse
  bool cancelled_ = false;
  bool started_ = false;  // the threads of its own
  bool closed_ = false;
  bool sink_failed_ = false;
  std::exception_ptr failure_;
};

void Composers::work() {
  try {
    Join::Scratch scratch;
    std::size_t range = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    while (take_range(range, begin, end)) {
      RangeSink sink(*this, range);
      TableComposer composer(sink, piece_bytes_);
      join_.for_each_row(begin, end, scratch,
                         [&composer](const std::vector<std::string_view>& cells) {
                           composer.row(cells);
                           return composer.ok();
                         });
      composer.hand_over();
      if (!composer.ok()) return;  // cancelled
      end_range(range);
    }
  } catch (...) {
    cancel(std::current_exception());
  }
}

std::size_t Composers::next_range_rows() const {
  const std::size_t left = join_.first_rows() - next_row_;
  const std::size_t share = std::max(kFirstRangeRows, left / (kRangesAThread * threads_));
  std::uint64_t rows = std::max<std::uint64_t>(kFirstRangeRows, rows_ended_);
  if (bytes_ended_ > 0) rows = rows_ended_ * kRangePieces * piece_bytes_ / bytes_ended_;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(rows, 1, std::min(share, left)));
}

bool Composers::take_range(std::size_t& range, std::size_t& begin, std::size_t& end) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return cancelled_ || ranges_.size() < kRangesAThread * threads_; });
  if (cancelled_ || next_row_ == join_.first_rows()) return false;
  // Listed before its rows are taken, so that a list that can not grow takes none: else the next
  // thread would take the rows after them into this range's place and hand them on, with these
  // missing, before this thread's failure cancels the work.
  const std::size_t rows = next_range_rows();
  ranges_.emplace_back().rows = rows;
  range = first_range_ + ranges_.size() - 1;
  begin = next_row_;
  end = begin + rows;
  next_row_ = end;
  return true;
}

bool Composers::add_piece(std::size_t range, LineBatch& piece) {
  std::unique_lock lock(mutex_);
  room_.wait(lock,
             [&] { return cancelled_ || range == first_range_ || waiting_ < kWaitingPieces; });
  if (cancelled_) return false;
  Range& at = range_at(range);
  at.bytes += piece.text.size();
  if (range != first_range_) {
    at.pieces.push_back(std::move(piece));
    ++waiting_;
    if (spare_.empty()) {
      piece = LineBatch();
    } else {
      piece = std::move(spare_.back());
      spare_.pop_back();
    }
    return true;
  }
  // Its turn: what the range kept while it waited goes first.
  std::vector<LineBatch> kept = std::move(at.pieces);
  at.pieces.clear();
  lock.unlock();
  const bool handed_on = hand_on(kept) && hand_on(piece);
  recycle(kept);
  return handed_on;
}

void Composers::end_range(std::size_t range) {
  std::unique_lock lock(mutex_);
  Range& at = range_at(range);
  at.done = true;
  rows_ended_ += at.rows;
  bytes_ended_ += at.bytes;
  if (range != first_range_) return;  // the thread whose turn it is hands it on
  for (;;) {
    std::vector<LineBatch> kept = std::move(ranges_.front().pieces);
    ranges_.front().pieces.clear();
    if (!kept.empty()) {
      lock.unlock();
      const bool handed_on = hand_on(kept);
      recycle(kept);
      if (!handed_on) return;
      lock.lock();
    }
    ranges_.pop_front();
    ++first_range_;
    // The pieces of the range whose turn it now is wait no longer.
    if (!ranges_.empty()) waiting_ -= ranges_.front().pieces.size();
    room_.notify_all();
    if (ranges_.empty() || !ranges_.front().done) return;
  }
}

bool Composers::hand_on(std::vector<LineBatch>& pieces) {
  return std::all_of(pieces.begin(), pieces.end(),
                     [this](LineBatch& piece) { return hand_on(piece); });
}

bool Composers::hand_on(LineBatch& piece) {
  // The sink meets batches of half its size at least, however small the pieces.
  if (out_.empty() && 2 * piece.text.size() >= batch_bytes_) {
    std::swap(out_, piece);
  } else {
    out_.text.append(piece.text);
  }
  piece.clear();
  if (2 * out_.text.size() < batch_bytes_) return true;
  if (sink_.take(out_)) {
    // Where one thread keeps ahead of the writing, as where writes are dear, more would only
    // wait, and their waking up costs: they start once the writing waits for a batch but the
    // first, which may find it idle after the joins' indexes were built.
    if (sink_.starved() && ++starved_batches_ == 2) start_others();
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    sink_failed_ = true;
  }
  cancel();
  return false;
}

void Composers::start_others() {
  const std::lock_guard lock(mutex_);
  if (started_ || closed_ || cancelled_) return;
  started_ = true;
  try {
    while (others_.size() + 1 < threads_) others_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // As many as the system gives.
  }
}

void Composers::recycle(std::vector<LineBatch>& pieces) {
  std::lock_guard lock(mutex_);
  for (LineBatch& piece : pieces) {
    piece.clear();
    // One that a long line grew is not worth its memory.
    if (piece.text.capacity() <= 2 * piece_bytes_ + 1024) spare_.push_back(std::move(piece));
  }
  pieces.clear();
}

void Composers::cancel(std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    if (failure && !failure_) failure_ = std::move(failure);
    cancelled_ = true;
  }
  room_.notify_all();
}

}  // namespace

bool write_rows_in_parallel(const Join& join, std::size_t threads, LineSink& sink,
                            std::size_t batch_bytes) {
  assert(threads >= 1);
  return Composers(join, threads, sink, batch_bytes).run();
}

}  // namespace tablejoin
