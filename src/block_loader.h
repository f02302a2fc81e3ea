// The row lines of a block split into cells on threads of their own while the reading goes on.
//
// The reading thread gathers the open block's row lines into parts of up to 256 KiB and queues
// each part as it fills; the first thread free turns it into the rows of a table of its own
// (Table::add_rows). The parts' rows join the block's table in the order of their lines, their
// chunks moved and not copied, as soon as every part before them has: the table holds what
// add_row(), line by line, would have given it. A block that never fills a part is split on the
// reading thread at its end, and starts no thread.
//
// A text of row lines alone, such as a whole read from inside a block, can instead be lent: it is
// a part of its own, split where it lies rather than copied, and goes back to the reading thread
// once split (take_lent()), for it to echo. A few texts at most are lent at a time.
//
// Memory: besides the part that gathers and those being split, one part at most waits for a
// thread: a reading thread that would queue another waits for it to be taken. Lines as long as
// a part are split where they lie, on the reading thread, and not copied. The texts of parts
// split are kept for the next parts to gather in, one a thread at most, until stop(). Texts lent
// are parts like the others, and no more than one a thread and one more are out at a time.

#ifndef TABLEJOIN_BLOCK_LOADER_H_
#define TABLEJOIN_BLOCK_LOADER_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "table.h"

namespace tablejoin {

class BlockLoader {
 public:
  // Splits rows at `separator` on up to `threads` threads of its own, started as the first part
  // fills; where the system gives none, the calling thread splits each part as it fills.
  // REQUIRES: threads >= 1.
  BlockLoader(std::size_t threads, std::string_view separator);
  BlockLoader(const BlockLoader&) = delete;
  BlockLoader& operator=(const BlockLoader&) = delete;
  // Stops the threads and waits for them; the rows of a block not finished may be missing from
  // its table.
  ~BlockLoader();

  // Opens a block whose rows go to `table`, which nothing else changes or reads until finish().
  // REQUIRES: no block is open.
  void open(Table& table);
  // Adds the row line `line`, given without its line end, to the open block.
  // REQUIRES: a block is open.
  void add(std::string_view line);
  // Adds the row lines `lines`, each ended by its line feed, to the open block. Lines of a part's
  // size or more are split on the calling thread, where they lie.
  // REQUIRES: a block is open.
  void add_lines(std::string_view lines);
  // Adds the row lines `lines`, each ended by its line feed, to the open block as a part of their
  // own, taking the text rather than copying it. False, with `lines` as it was, where there is
  // no thread or as many texts as the loader keeps are lent and not yet taken back.
  // REQUIRES: a block is open.
  bool lend(std::string& lines);
  // Replaces `lines` by the oldest text lent and not yet taken back, unchanged, once its rows are
  // split; with `wait`, waits for them. False where none is lent, or, without `wait`, while the
  // oldest is still being split. It throws nothing, so that what was lent is echoed also when
  // the loading fails, and may be called after finish() and stop().
  bool take_lent(std::string& lines, bool wait) noexcept;
  // Closes the open block once its table holds the rows of every line added, in their order.
  // REQUIRES: a block is open.
  void finish();
  // Ends the splitting: the threads stop, and the caller goes on without waiting for them,
  // once it has given back the memory that the threads' own pools kept of what they freed
  // (platform::release_free_memory), which the result would otherwise be composed beside.
  // REQUIRES: no block is open.
  void stop();
  // Each of the three rethrows the exception (std::bad_alloc) that stopped the splitting of a
  // part, as soon as the parts before it are in the table; the rows of that part and of those
  // after it are then left out, and the loader takes no other block.

 private:
  static constexpr std::size_t kNotLent = static_cast<std::size_t>(-1);

  struct Part {
    std::string lines;  // each with its line feed; given back once split
    Table rows;
    bool done = false;
    std::exception_ptr failure;
    std::size_t lent_to = kNotLent;  // the slot of lent_ its text goes back to, once split
  };
  // A text lent, in a slot of a ring kept in the order lent.
  struct Lent {
    std::string lines;  // once split
    bool back = false;
  };

  // Gives the part that gathers its room, unless it has it: a spare text's, or a new one.
  void make_room();
  // Queues the lines gathered as a part, if any, splitting it at once when there is no thread;
  // then hands the table the parts done.
  void queue();
  // Adds `part`, whose rows are built, after every part queued.
  void add_split(Part&& part);
  // Appends to the table the rows of the parts at the front that are done.
  void append_done();
  // Starts the threads, as many as the system gives.
  void start();
  // What each thread does: splits the queued parts, in turn with the others, until stopped.
  void work();
  void split(Part& part) const noexcept;
  // Where a thread has split `part`: its text goes back to its slot, or is kept for another part.
  // REQUIRES: mutex_ is held.
  void give_back(Part& part);

  const std::size_t most_threads_;
  const std::string separator_;
  // Only the reading thread reads these.
  Table* table_ = nullptr;       // of the open block
  std::size_t block_parts_ = 0;  // parts of the open block queued or split
  std::string gathering_;        // the lines of the part that fills, each with its line feed
  bool started_ = false;         // start() was tried

  std::mutex mutex_;
  std::condition_variable queued_;  // for the threads: a part to take, or the stop
  std::condition_variable taken_;   // for the reading thread: a part taken or done
  std::deque<Part> parts_;          // of the open block, in order, not yet in its table
  std::vector<std::string> spare_;  // emptied texts of parts split, for parts to come
  std::size_t next_ = 0;            // the first part of parts_ not yet taken
  std::size_t open_ = 0;            // parts queued and not yet done
  std::vector<Lent> lent_;          // the ring of texts lent, a thread's and one more
  std::size_t oldest_lent_ = 0;     // the slot of the oldest text lent and not taken back
  std::size_t lent_count_ = 0;      // texts lent and not taken back
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they start once everything they use exists
};

}  // namespace tablejoin

#endif  // TABLEJOIN_BLOCK_LOADER_H_
