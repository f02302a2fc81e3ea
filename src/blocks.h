// Memory for large arrays: the rows of big tables and the join's index.
//
// A block of kHugePage bytes or more is rounded up to whole huge pages, placed on a huge-page
// boundary and offered to the system to back with huge pages, so that filling it takes one
// page fault per 2 MiB instead of one per 4 KiB. Where faults are dear, as in a virtual
// machine, that is most of what holding a large table costs. Smaller blocks come from plain
// operator new.

#ifndef TABLEJOIN_BLOCKS_H_
#define TABLEJOIN_BLOCKS_H_

#include <cstddef>
#include <new>

namespace tablejoin {

inline constexpr std::size_t kHugePage = std::size_t{1} << 21;

// The size that allocate_block(size) really gives: `size`, or for a large block the next
// multiple of kHugePage. Throws std::bad_alloc when that multiple is past the largest size.
std::size_t block_size(std::size_t size);

// A block of block_size(size) bytes, left unwritten, so that it costs no memory until used;
// `size` must not be 0. Throws std::bad_alloc when memory is exhausted.
char* allocate_block(std::size_t size);

// Gives back a block from allocate_block(size), with the same `size`.
void release_block(char* block, std::size_t size) noexcept;

// A standard allocator over the blocks, for vectors that may grow large.
template <class T>
struct BlockAllocator {
  using value_type = T;

  BlockAllocator() = default;
  template <class U>
  explicit BlockAllocator(const BlockAllocator<U>& /*other*/) {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return reinterpret_cast<T*>(allocate_block(count * sizeof(T)));
  }
  void deallocate(T* items, std::size_t count) noexcept {
    release_block(reinterpret_cast<char*>(items), count * sizeof(T));
  }

  template <class U>
  bool operator==(const BlockAllocator<U>& /*other*/) const {
    return true;
  }
};

// Gives back a block that holds `size` bytes, for std::unique_ptr.
struct BlockRelease {
  std::size_t size = 0;
  void operator()(char* block) const noexcept { release_block(block, size); }
};

}  // namespace tablejoin

#endif  // TABLEJOIN_BLOCKS_H_
