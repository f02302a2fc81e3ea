// Storing rows: appending cells as varints and bytes, reading a row back as views, and the
// chunks that grow under them.

#include "row_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <string>
#include <utility>

namespace tablejoin {
namespace {

// Writes `value` as a varint at `out`, which has room for kMaxVarint bytes; gives its length.
constexpr std::size_t kMaxVarint = 10;
std::size_t put_varint(char* out, std::uint64_t value) {
  std::size_t length = 0;
  while (value >= 0x80) {
    out[length++] = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out[length++] = static_cast<char>(value);
  return length;
}

// Reads the varint of two bytes or more at `at`, which the store itself wrote from a size_t,
// and moves `at` past it.
std::uint64_t get_varint(const char*& at) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
}

// The largest chunk that growth alone gives.
constexpr std::size_t kLargestChunk = kHugePage;
// The largest offset of a row in its chunk; where size_t has 32 bits, every offset is one.
constexpr std::size_t kMaxOffset = UINT32_MAX;

// The top bit of each byte of `word` that equals the byte that `pattern` repeats, and no other
// bit: no carry crosses a byte.
std::uint64_t bytes_equal(std::uint64_t word, std::uint64_t pattern) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  const std::uint64_t zeroed = word ^ pattern;
  return ~(((zeroed & kLow7) + kLow7) | zeroed | kLow7);
}

// Writes to `out`, which has room for text.size() + 1 bytes, the pieces of `text` between the
// bytes `separator`, each a length byte then its bytes. Gives false, with `out` partly written,
// at a piece of 128 bytes or more or, unless `kNoSpaces` says that `text` holds none, one with a
// space at either end, within 128 bytes of where that piece starts.
template <bool kNoSpaces>
bool encode_short_cells(std::string_view text, char separator, char* out) {
  const char* const in = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;  // of the open cell, in `text`
  // Ends the open cell at `end`, unless it is one to decline.
  const auto end_cell = [&](std::size_t end) {
    const std::size_t length = end - start;
    if (length >= 0x80) return false;
    if (!kNoSpaces && length > 0 && (in[start] == ' ' || in[end - 1] == ' ')) return false;
    out[start] = static_cast<char>(length);
    start = end + 1;
    return true;
  };
  std::size_t at = 0;  // the first byte not yet copied
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time, the separators among them found all at once: cells are a few
    // bytes, so that a test and a branch a byte would cost more than the copying.
    const std::uint64_t pattern = 0x0101010101010101 * static_cast<unsigned char>(separator);
    for (; size - at >= 8; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, in + at, 8);
      std::memcpy(out + at + 1, &word, 8);
      for (std::uint64_t found = bytes_equal(word, pattern); found != 0; found &= found - 1) {
        if (!end_cell(at + static_cast<std::size_t>(std::countr_zero(found)) / 8)) return false;
      }
      if (at + 8 - start >= 0x80) return false;  // a long cell, never copied whole
    }
  }
  for (; at < size && at - start < 0x80; ++at) {
    out[at + 1] = in[at];
    if (in[at] == separator && !end_cell(at)) return false;
  }
  return at == size && end_cell(size);
}

bool encode_short_cells(std::string_view text, char separator, char* out) {
  // Most rows hold no space at all: in a row of many cells, one search of the row for one costs
  // less than a test at both ends of every cell; in a short row, more.
  constexpr std::size_t kSearchFrom = 64;
  if (text.size() >= kSearchFrom && std::memchr(text.data(), ' ', text.size()) == nullptr) {
    return encode_short_cells<true>(text, separator, out);
  }
  return encode_short_cells<false>(text, separator, out);
}

}  // namespace

std::size_t grown_capacity(std::size_t capacity, std::size_t needed) {
  // The first chunk is as large as its first row; then chunks grow geometrically up to a
  // bound, and beyond it for a row that needs more, so that small tables stay small and moving
  // a long row costs amortized constant time per byte.
  if (capacity == 0) return needed;
  const std::size_t doubled = std::min(capacity, kLargestChunk / 2) * 2;
  const std::size_t row_room = needed <= SIZE_MAX / 2 ? 2 * needed : needed;
  return std::max(doubled, row_room);
}

Chunk::Chunk(std::size_t capacity) {
  if (capacity > 0) bytes_ = {allocate_region(capacity), RegionRelease{capacity}};
}

Chunk::Chunk(const Chunk& other) : Chunk(other.size_) {
  size_ = other.size_;
  if (size_ > 0) std::memcpy(bytes_.get(), other.bytes_.get(), size_);
}

Chunk& Chunk::operator=(const Chunk& other) {
  if (this != &other) *this = Chunk(other);
  return *this;
}

Chunk::Chunk(Chunk&& other) noexcept { *this = std::move(other); }

Chunk& Chunk::operator=(Chunk&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  size_ = std::exchange(other.size_, 0);
  other.bytes_.get_deleter().size = 0;
  return *this;
}

void RowStore::begin_row(std::size_t bytes) {
  if (parts_.empty()) {
    // The first chunk gets its bytes with the first row's, exactly as many, so that a table of
    // one short row costs little more than the row.
    parts_.push_back(Part{Chunk(0), 0});
  } else if (const std::size_t offset = parts_.back().chunk.size(); offset <= kMaxOffset) {
    offsets_.push_back(static_cast<std::uint32_t>(offset));
  } else {
    start_chunk();
  }
  make_room(bytes);
}

void RowStore::start_chunk() {
  // Past a row of 4 GiB or more, an offset would not fit: the row starts a chunk of its own.
  const std::size_t row = row_count();
  offsets_.push_back(0);
  try {
    parts_.push_back(Part{Chunk(0), row});
  } catch (...) {
    offsets_.pop_back();
    throw;
  }
}

void RowStore::add_cell_slowly(std::string_view cell) {
  std::array<char, kMaxVarint> length{};
  const std::size_t length_size = put_varint(length.data(), cell.size());
  const std::size_t encoded_size = add_sizes(length_size, cell.size());
  make_room(encoded_size);
  char* const at = parts_.back().chunk.extend(encoded_size);
  std::memcpy(at, length.data(), length_size);
  if (!cell.empty()) std::memcpy(at + length_size, cell.data(), cell.size());
}

bool RowStore::add_short_cells(std::string_view text, char separator) {
  assert(!parts_.empty() && (text.empty() || !holds(text.data())));
  // Cells below 128 bytes encode to exactly text.size() + 1 bytes: a length byte before the
  // first cell, and one in place of each separator.
  if (parts_.back().chunk.room() <= text.size()) move_row(add_sizes(text.size(), 1));
  Chunk& last = parts_.back().chunk;
  const std::size_t row_end = last.size();
  if (encode_short_cells(text, separator, last.extend(text.size() + 1))) return true;
  last.truncate(row_end);
  return false;
}

void RowStore::append(RowStore&& other) {
  if (other.parts_.empty()) return;
  if (parts_.empty()) {
    *this = std::move(other);
    return;
  }
  // Room for everything first, so that what follows cannot fail halfway; grown by half at
  // least, so that a table appended to part by part copies its offsets a few times only.
  const auto reserve = [](auto& items, std::size_t more) {
    const std::size_t needed = add_sizes(items.size(), more);
    if (needed > items.capacity()) {
      items.reserve(std::max(needed, items.capacity() + items.capacity() / 2));
    }
  };
  reserve(offsets_, add_sizes(other.offsets_.size(), 1));
  reserve(parts_, other.parts_.size());
  // No row is added to the last chunk any more: its room goes back.
  parts_.back().chunk.release_spare();
  const std::size_t rows = row_count();
  offsets_.push_back(0);  // other's first row starts its first chunk
  offsets_.insert(offsets_.end(), other.offsets_.begin(), other.offsets_.end());
  for (Part& part : other.parts_) {
    parts_.push_back(Part{std::move(part.chunk), rows + part.first_row});
  }
  other = RowStore();
}

void RowStore::move_row(std::size_t count) {
  Chunk& last = parts_.back().chunk;
  const std::size_t row = row_count() - 1;
  const std::size_t row_offset = offset_of(row);
  const std::size_t row_size = last.size() - row_offset;
  Chunk fresh(grown_capacity(last.capacity(), add_sizes(row_size, count)));
  if (row_size > 0) std::memcpy(fresh.extend(row_size), last.data() + row_offset, row_size);
  // The old chunk gives up the row only once the new one holds it, so that running out of
  // memory here loses nothing already stored.
  if (row_offset == 0) {  // the chunk holds this row alone: the new one takes its place
    last = std::move(fresh);
    return;
  }
  parts_.push_back(Part{std::move(fresh), row});
  parts_[parts_.size() - 2].chunk.truncate(row_offset);
  offsets_.back() = 0;
}

std::size_t RowStore::long_cell_length(const char*& at) {
  return static_cast<std::size_t>(get_varint(at));  // a cell's size, so it fits
}

void RowStore::read_row(std::size_t row, std::vector<std::string_view>& cells) const {
  cells.clear();
  for_each_cell(row, [&cells](std::string_view cell) { cells.push_back(cell); });
}

void RowStore::rewrite_row(std::size_t row, const std::vector<std::string_view>& cells) {
  // The cells may point into this row's bytes, so encode into a scratch buffer first.
  std::string encoded;
  std::array<char, kMaxVarint> length{};
  for (const std::string_view cell : cells) {
    encoded.append(length.data(), put_varint(length.data(), cell.size()));
    encoded.append(cell);
  }
  assert(encoded.size() == row_bytes(row).size());
  std::memcpy(parts_[part_of(row)].chunk.data() + offset_of(row), encoded.data(), encoded.size());
}

}  // namespace tablejoin
