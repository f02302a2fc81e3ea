// Byte-level work on the short texts that cells usually are: a few bytes each, many per row.
// Library calls such as memchr and memcpy are fast on long texts but cost a call and a dispatch
// each, which on a cell of three bytes is most of the work.

#ifndef TABLEJOIN_BYTES_H_
#define TABLEJOIN_BYTES_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tablejoin {

// Calls `found` with the address of each byte of [begin, end) that equals `byte`, in order.
// Eight bytes are tested at a time.
template <class OnFound>
void for_each_byte(const char* begin, const char* end, char byte, OnFound&& found) {
  const char* at = begin;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(byte);
    for (; end - at >= 8; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t x = word ^ pattern;
      // The high bit of exactly the bytes of x that are zero: no carry crosses a byte.
      std::uint64_t hits = ~(((x & kLow7) + kLow7) | x | kLow7);
      for (; hits != 0; hits &= hits - 1) found(at + std::countr_zero(hits) / 8);
    }
  }
  for (; at < end; ++at) {
    if (*at == byte) found(at);
  }
}

// Copies `size` bytes from `from` to `to`, which do not overlap; either may be null when `size`
// is 0. Up to 16 bytes take at most two fixed-size moves that may overlap each other.
inline void copy_bytes(char* to, const char* from, std::size_t size) {
  if (size > 16) {
    std::memcpy(to, from, size);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size >= 2) {
    std::memcpy(to, from, 2);
    std::memcpy(to + size - 2, from + size - 2, 2);
  } else if (size == 1) {
    *to = *from;
  }
}

}  // namespace tablejoin

#endif  // TABLEJOIN_BYTES_H_
