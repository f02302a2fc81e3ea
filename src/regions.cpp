#include "regions.h"

#include <cassert>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tablejoin {
namespace {

bool is_large(std::size_t size) { return size >= kHugePage; }

// Asks the system to back the whole huge pages at the start of [region, region + size) with
// huge pages. Linux gives them to memory that asks (its usual setting) or to all memory;
// elsewhere this does nothing.
void advise_huge_pages(char* region, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only advice: on failure the pages stay small.
  ::madvise(region, size / kHugePage * kHugePage, MADV_HUGEPAGE);
#else
  static_cast<void>(region);
  static_cast<void>(size);
#endif
}

}  // namespace

char* allocate_region(std::size_t size) {
  assert(size > 0);
  if (!is_large(size)) return static_cast<char*>(::operator new(size));
  // The aligned operator new rounds the size up to the alignment, which past this wraps to 0.
  if (size > static_cast<std::size_t>(-1) - (kHugePage - 1)) throw std::bad_alloc();
  auto* const region = static_cast<char*>(::operator new (size, std::align_val_t{kHugePage}));
  advise_huge_pages(region, size);
  return region;
}

void release_unused(char* region, std::size_t used, std::size_t size) noexcept {
  assert(used <= size);
#if defined(__linux__)
  constexpr std::size_t kPage = 4096;
  if (!is_large(size)) return;
  // A large region starts on a huge page above address 0 and ends below SIZE_MAX, so `used`
  // lies more than a page below SIZE_MAX and rounding it up cannot wrap.
  const std::size_t from = (used + kPage - 1) / kPage * kPage;
  if (from < size) {
    // Only advice. Without the first, the system may later fill the huge page back in whole.
    const std::size_t length = (size - from) / kPage * kPage;
#if defined(MADV_NOHUGEPAGE)
    ::madvise(region + from, length, MADV_NOHUGEPAGE);
#endif
    ::madvise(region + from, length, MADV_DONTNEED);
  }
#else
  static_cast<void>(region);
  static_cast<void>(used);
  static_cast<void>(size);
#endif
}

void release_region(char* region, std::size_t size) noexcept {
  if (is_large(size)) {
    ::operator delete (region, std::align_val_t{kHugePage});
  } else {
    ::operator delete(region);
  }
}

}  // namespace tablejoin
