// Finds keys that a join's index cannot tell apart by their hash: keys whose hashes, as a join
// hashes a key of one cell, give the same tag and the same home slot in the index of a right
// table of a given number of rows. The tests keep what it prints (tests/colliding_keys.h), so
// that they need not search; run it again if the hash or the index's layout changes.
//
//   cmake --build build/release --target find_colliding_keys
//   build/release/tests/find_colliding_keys pair ROWS PREFIX
//       the first two keys PREFIX0, PREFIX1, ... that collide, in the order of the second
//   build/release/tests/find_colliding_keys twin ROWS RIGHT_PREFIX LEFT_PREFIX
//       the first of LEFT_PREFIX0, LEFT_PREFIX1, ... that collides with one of RIGHT_PREFIX0 up
//       to RIGHT_PREFIX(ROWS - 1), and that one
//
// It gives up after 100 million keys, and then exits with 1.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "join_index.h"

namespace {

using tablejoin::JoinIndex;

constexpr std::uint64_t kMostKeys = 100'000'000;

// Where an index of `rows` rows places a key: its tag above its home slot. Two keys in one place
// are told apart only by comparing them.
struct Layout {
  unsigned tag_bits = 0;
  std::uint64_t slots = 0;

  std::uint64_t place(std::string_view key) const {
    tablejoin::KeyHash hash;
    hash.add(key);
    return std::uint64_t{JoinIndex::tag_of(hash.value(), tag_bits)} << 32 |
           JoinIndex::home_slot(hash.value(), slots);
  }
};

std::string numbered(std::string_view prefix, std::uint64_t i) {
  return std::string(prefix).append(std::to_string(i));
}

int usage() {
  std::cerr << "usage: find_colliding_keys pair ROWS PREFIX\n"
               "       find_colliding_keys twin ROWS RIGHT_PREFIX LEFT_PREFIX\n";
  return 2;
}

// Prints the two keys and where they collide.
void print(const Layout& layout, std::uint64_t rows, const std::string& first,
           const std::string& second) {
  const std::uint64_t place = layout.place(first);
  std::cout << rows << " rows (" << layout.slots << " slots, " << layout.tag_bits
            << " tag bits): " << first << " and " << second << " share tag " << (place >> 32)
            << " and home slot " << (place & 0xffffffffULL) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string_view mode = argv[1];
  const std::uint64_t rows = std::strtoull(argv[2], nullptr, 10);
  if (rows == 0 || rows >= JoinIndex::kNoRow) return usage();
  const Layout layout{JoinIndex::tag_bits_for(rows), JoinIndex::slots_for(rows)};

  std::unordered_map<std::uint64_t, std::uint64_t> seen;  // place -> the key's number
  if (mode == "pair" && argc == 4) {
    const std::string_view prefix = argv[3];
    for (std::uint64_t i = 0; i < kMostKeys; ++i) {
      const auto [at, added] = seen.emplace(layout.place(numbered(prefix, i)), i);
      if (!added) {
        print(layout, rows, numbered(prefix, at->second), numbered(prefix, i));
        return 0;
      }
    }
  } else if (mode == "twin" && argc == 5) {
    const std::string_view right = argv[3];
    const std::string_view left = argv[4];
    for (std::uint64_t i = 0; i < rows; ++i) seen.emplace(layout.place(numbered(right, i)), i);
    for (std::uint64_t q = 0; q < kMostKeys; ++q) {
      const std::string key = numbered(left, q);
      if (const auto found = seen.find(layout.place(key)); found != seen.end()) {
        print(layout, rows, key, numbered(right, found->second));
        return 0;
      }
    }
  } else {
    return usage();
  }
  std::cerr << "find_colliding_keys: no collision among " << kMostKeys << " keys\n";
  return 1;
}
