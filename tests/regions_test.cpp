// Regions: large ones start on a huge-page boundary; every region is exactly what was asked for;
// on Linux the system takes the advice on a large region's pages.

#include "regions.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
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

#if defined(__linux__) && !defined(TABLEJOIN_EMULATED)  // qemu-user drops most advice
// The flags that /proc/self/smaps gives the mapping that holds `address` ("hg" where it asked
// for huge pages, "nh" where it asked for none); empty when no mapping holds it.
std::vector<std::string> mapping_flags(const char* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool holds = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> start >> dash >> end && dash == '-') {
      holds = start <= at && at < end;
    } else if (holds && line.starts_with("VmFlags:")) {
      std::istringstream names(line.substr(line.find(':') + 1));
      std::vector<std::string> flags;
      for (std::string flag; names >> flag;) flags.push_back(flag);
      return flags;
    }
  }
  return {};
}

bool has_flag(const std::vector<std::string>& flags, const std::string& flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Whether the page of memory that holds `address` is resident.
bool resident(const char* address) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const char* const start = address - reinterpret_cast<std::uintptr_t>(address) % page;
  unsigned char in_core = 0;
  EXPECT_EQ(mincore(const_cast<char*>(start), 1, &in_core), 0);
  return (in_core & 1U) != 0;
}

TEST(Regions, LinuxTakesTheAdviceOnALargeRegionsPages) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  }
  const std::size_t size = 3 * kHugePage + 5;
  const std::size_t used = kHugePage + 12345;
  char* const region = allocate_region(size);
  EXPECT_TRUE(has_flag(mapping_flags(region), "hg"));
  EXPECT_TRUE(has_flag(mapping_flags(region + 2 * kHugePage), "hg"));
  std::memset(region, 0x5A, size);
  release_unused(region, used, size);
  // The pages past the one that holds the last used byte are given back, and asked to stay small.
  char* const given_back = region + (used + 4095) / 4096 * 4096;
  EXPECT_TRUE(resident(region + used - 1));
  EXPECT_TRUE(has_flag(mapping_flags(region), "hg"));
  for (char* const page : {given_back, region + 2 * kHugePage, region + 3 * kHugePage - 1}) {
    EXPECT_FALSE(resident(page)) << page - region;
    EXPECT_TRUE(has_flag(mapping_flags(page), "nh")) << page - region;
  }
  release_region(region, size);
}
#endif

}  // namespace
}  // namespace tablejoin
