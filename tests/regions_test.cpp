// Regions: large ones start on a huge-page boundary; every region is exactly what was asked for.

#include "regions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "row_store.h"

namespace tablejoin {
namespace {

TEST(Regions, LargeRegionsStartOnAHugePageAndEveryByteAskedIsUsable) {
  for (const std::size_t size :
       {std::size_t{1}, kHugePage - 1, kHugePage, kHugePage + 1, 3 * kHugePage - 5}) {
    char* const region = allocate_region(size);
    if (size >= kHugePage) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % kHugePage, 0U) << size;
    }
    std::memset(region, 0x5A, size);
    EXPECT_EQ(region[size - 1], 0x5A);
    release_region(region, size);
  }
}

TEST(Regions, ReleasingTheUnusedPagesKeepsTheUsedBytes) {
  for (const std::size_t used :
       {std::size_t{0}, std::size_t{1}, std::size_t{4097}, kHugePage + 12345, 3 * kHugePage - 1}) {
    const std::size_t size = 3 * kHugePage;
    char* const region = allocate_region(size);
    std::memset(region, 0x5A, size);
    release_unused(region, used, size);
    for (std::size_t i = 0; i < used; i += 4095) ASSERT_EQ(region[i], 0x5A) << used << " " << i;
    if (used > 0) {
      ASSERT_EQ(region[used - 1], 0x5A) << used;
    }
    std::memset(region + used, 0x3C, size - used);  // the rest is still the region's
    EXPECT_EQ(region[size - 1], 0x3C);
    release_region(region, size);
  }
}

TEST(Regions, ASizeThatWouldWrapWhenAlignedIsRefused) {
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  EXPECT_THROW(allocate_region(most - 5), std::bad_alloc);
  EXPECT_THROW(Chunk{most}, std::bad_alloc);
}

TEST(Regions, ASumOfSizesThatWouldWrapIsRefused) {
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(add_sizes(most - 7, 7), most);
  EXPECT_EQ(add_sizes(7, most - 7), most);
  EXPECT_THROW(add_sizes(most - 7, 8), std::bad_alloc);
  EXPECT_THROW(add_sizes(8, most - 7), std::bad_alloc);
  EXPECT_THROW(add_sizes(most, most), std::bad_alloc);
}

TEST(Regions, AVectorKeepsItsItemsAsItGrowsIntoLargeRegions) {
  std::vector<std::uint64_t, RegionAllocator<std::uint64_t>> items;
  const std::size_t count = 3 * kHugePage / sizeof(std::uint64_t);
  for (std::uint64_t i = 0; i < count; ++i) items.push_back(i * 7);
  for (std::uint64_t i = 0; i < count; i += 4099) ASSERT_EQ(items[i], i * 7);
  EXPECT_EQ(items.back(), (count - 1) * 7);
  const auto copy = items;
  EXPECT_EQ(copy, items);
}

}  // namespace
}  // namespace tablejoin
