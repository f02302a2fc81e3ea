// The regions of memory for big tables and the join's hash index: small ones from operator new,
// large ones aligned to a huge page, with the system's advice on their pages.

#include "regions.h"

#include <cassert>

#include "platform.h"

namespace tablejoin {
namespace {

// A region's whole huge pages are whole pages for the advice too.
static_assert(kHugePage % platform::kPage == 0);

bool is_large(std::size_t size) { return size >= kHugePage; }

}  // namespace

char* allocate_region(std::size_t size) {
  assert(size > 0);
  if (!is_large(size)) return static_cast<char*>(::operator new(size));
  // The aligned operator new rounds the size up to the alignment, which past this wraps to 0.
  if (size > static_cast<std::size_t>(-1) - (kHugePage - 1)) throw std::bad_alloc();
  auto* const region = static_cast<char*>(::operator new (size, std::align_val_t{kHugePage}));
  platform::advise_huge_pages(region, size / kHugePage * kHugePage);
  return region;
}

void release_unused(char* region, std::size_t used, std::size_t size) noexcept {
  assert(used <= size);
  constexpr std::size_t kPage = platform::kPage;
  if (!is_large(size)) return;
  // A large region starts on a huge page above address 0 and ends below SIZE_MAX, so `used`
  // lies more than a page below SIZE_MAX and rounding it up cannot wrap.
  const std::size_t from = (used + kPage - 1) / kPage * kPage;
  if (from < size) platform::release_pages(region + from, (size - from) / kPage * kPage);
}

void release_region(char* region, std::size_t size) noexcept {
  if (is_large(size)) {
    ::operator delete (region, std::align_val_t{kHugePage});
  } else {
    ::operator delete(region);
  }
}

}  // namespace tablejoin
