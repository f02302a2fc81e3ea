// Memory for the rows of big tables and the join's hash index: a region of kHugePage bytes or
// more starts on a huge page and offers its whole huge pages to be backed by them, so that
// filling it takes one page fault per 2 MiB instead of one per 4 KiB.

#ifndef TABLEJOIN_REGIONS_H_
#define TABLEJOIN_REGIONS_H_

#include <cstddef>
#include <new>

namespace tablejoin {

inline constexpr std::size_t kHugePage = std::size_t{1} << 21;

// The sum of two sizes of memory; throws std::bad_alloc when it would not fit in a size_t, as
// no region could hold it then.
inline std::size_t add_sizes(std::size_t a, std::size_t b) {
  if (b > static_cast<std::size_t>(-1) - a) throw std::bad_alloc();
  return a + b;
}

// A region of `size` bytes, left unwritten, so that it costs no memory until used. Throws
// std::bad_alloc when memory is exhausted.
// REQUIRES: size > 0.
char* allocate_region(std::size_t size);

// Offers the system back the whole pages of a large region of `size` bytes that lie past its
// first `used` bytes: those it takes read as zeros when next touched, the others keep their
// bytes. Small regions stay as they are.
// REQUIRES: used <= size, and `region` and `size` are those of one allocate_region().
void release_unused(char* region, std::size_t used, std::size_t size) noexcept;

// Gives back a region from allocate_region(size), with the same `size`.
void release_region(char* region, std::size_t size) noexcept;

// A standard allocator over the regions, for vectors that may grow large.
template <class T>
struct RegionAllocator {
  using value_type = T;

  RegionAllocator() = default;
  template <class U>
  explicit RegionAllocator(const RegionAllocator<U>& /*other*/) {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return reinterpret_cast<T*>(allocate_region(count * sizeof(T)));
  }
  // `count` was given to allocate(), so its bytes fit in a size_t.
  void deallocate(T* items, std::size_t count) noexcept {
    release_region(reinterpret_cast<char*>(items), count * sizeof(T));
  }

  template <class U>
  bool operator==(const RegionAllocator<U>& /*other*/) const {
    return true;
  }
};

// Gives back a region that holds `size` bytes, for std::unique_ptr.
struct RegionRelease {
  std::size_t size = 0;
  void operator()(char* region) const noexcept { release_region(region, size); }
};

}  // namespace tablejoin

#endif  // TABLEJOIN_REGIONS_H_
