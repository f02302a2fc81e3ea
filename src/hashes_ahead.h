// The hashes of the keys of a table's rows, for the one thread that indexes them, hashed on
// threads of their own a block of rows at a time. Reading each row's key is most of what
// indexing costs where the rows were written on other cores, and the blocks hash apart.
//
// Blocks come from the last rows to the first, the order in which an index places them. The
// threads hash at most a few blocks beyond the one at hand, so the hashes take the same small
// memory however many rows there are. A block that no thread has taken yet when its turn comes
// is hashed by the caller, so that with no thread at all the hashing is done as it would be
// without this class.

#ifndef TABLEJOIN_HASHES_AHEAD_H_
#define TABLEJOIN_HASHES_AHEAD_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tablejoin {

class HashesAhead {
 public:
  using RowNumber = std::uint32_t;
  // The hash of a row's key, or none when the row matches nothing.
  using Hash = std::optional<std::uint64_t>;
  // Sets hashes[i] to the hash of row begin + i, for the rows begin ... end - 1. Called on
  // several threads at once, for rows apart.
  using HashRows = std::function<void(RowNumber begin, RowNumber end, Hash* hashes)>;

  static constexpr RowNumber kBlockRows = 1024;
  // Blocks hashed and not yet given, at most: 16 of 16 KiB.
  static constexpr std::size_t kBlocksAhead = 16;
  // The threads that hash, the caller's included, at most. Three of their own keep ahead of the
  // caller, which places every row in the index alone; more only meet on the lock and on the
  // rows' memory, and cost more to start than they save. Two of their own were as fast, but
  // left chain4's peak a third of a MiB higher, near its goal.
  static constexpr std::size_t kMostThreads = 4;

  // Hashes rows 0 ... row_count - 1 with `hash_rows`, on up to min(`threads`, kMostThreads) - 1
  // threads of its own as the system gives them, and on the caller's in next(). `hash_rows`
  // must outlive this.
  HashesAhead(RowNumber row_count, const HashRows& hash_rows, std::size_t threads);
  HashesAhead(const HashesAhead&) = delete;
  HashesAhead& operator=(const HashesAhead&) = delete;
  // Stops the threads once the blocks they hash are done.
  ~HashesAhead();

  struct Block {
    RowNumber begin = 0;
    RowNumber end = 0;
    const Hash* hashes = nullptr;  // of rows begin ... end - 1
  };
  // Sets `block` to the next block, from the last rows to the first, once it is hashed; false
  // after the first rows. The block given before is then no longer valid. Rethrows the
  // exception that hashing the block threw.
  bool next(Block& block);

 private:
  struct Slot {
    std::vector<Hash> hashes;
    bool ready = false;
    std::exception_ptr failure;
  };

  // True when a block is left to take and its slot is free: the caller has moved past the
  // block of that slot before. REQUIRES: mutex_ held.
  bool has_room() const { return taken_ < block_count_ && free_slots() > 0; }
  // The slots that a thread may hash a block into, the one of the block at hand not counted.
  // REQUIRES: mutex_ held.
  std::size_t free_slots() const { return given_ + slots_.size() - 1 - taken_; }
  // The free slots at which the threads waiting for room are woken.
  std::size_t wake_at() const { return std::max<std::size_t>(slots_.size() / 2, 1); }
  // Block k's rows, the k-th block from the end.
  Block rows_of(std::size_t k) const;
  // Hashes block k into its slot.
  void hash(std::size_t k) noexcept;
  // What each thread does: hashes the next block not taken, while there is room for it.
  void work();
  // Stops the threads once the blocks they hash are done, and waits for them.
  void stop() noexcept;

  const RowNumber row_count_;
  const HashRows& hash_rows_;
  const std::size_t block_count_;
  std::vector<Slot> slots_;  // block k in slot k % slots_.size()

  std::mutex mutex_;
  std::condition_variable ready_;  // for the caller: a block hashed
  std::condition_variable room_;   // for the threads: a slot free, or the stop
  std::size_t taken_ = 0;          // blocks a thread or the caller began to hash
  std::size_t given_ = 0;          // blocks next() gave
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they start once everything they use exists
};

}  // namespace tablejoin

#endif  // TABLEJOIN_HASHES_AHEAD_H_
