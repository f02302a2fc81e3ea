#include "row_store.h"

#include <algorithm>
#include <array>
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

// Reads a varint at `pos` of `bytes`, which the store itself wrote, and advances `pos` past it.
std::uint64_t get_varint(std::string_view bytes, std::size_t& pos) {
  const auto first = static_cast<unsigned char>(bytes[pos]);
  if (first < 0x80) {
    ++pos;
    return first;
  }
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[pos++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
}

// `size` bytes, left unwritten so that they cost no memory until used.
std::unique_ptr<char[]> allocate(std::size_t size) {    // NOLINT(modernize-avoid-c-arrays)
  return std::make_unique_for_overwrite<char[]>(size);  // NOLINT(modernize-avoid-c-arrays)
}

}  // namespace

ByteBuffer::ByteBuffer(const ByteBuffer& other)
    : bytes_(other.size_ > 0 ? allocate(other.size_) : nullptr),
      size_(other.size_),
      capacity_(other.size_) {
  if (size_ > 0) std::memcpy(bytes_.get(), other.bytes_.get(), size_);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) *this = ByteBuffer(other);
  return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

void ByteBuffer::grow(std::size_t count) {
  // Doubling keeps appends amortized constant; the new bytes stay unwritten, so untouched
  // capacity costs no memory.
  const std::size_t capacity = std::max({capacity_ * 2, size_ + count, std::size_t{4096}});
  auto bytes = allocate(capacity);
  if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

void RowStore::add_long_cell(std::string_view cell) {
  std::array<char, kMaxVarint> length{};
  const std::size_t length_size = put_varint(length.data(), cell.size());
  char* const at = bytes_.extend(length_size + cell.size());
  std::memcpy(at, length.data(), length_size);
  std::memcpy(at + length_size, cell.data(), cell.size());
}

std::string_view RowStore::row_bytes(std::size_t row) const {
  const std::size_t begin = row_starts_[row];
  const std::size_t end = row + 1 < row_starts_.size() ? row_starts_[row + 1] : bytes_.size();
  return bytes_.view().substr(begin, end - begin);
}

void RowStore::read_row(std::size_t row, std::vector<std::string_view>& cells) const {
  cells.clear();
  const std::string_view bytes = row_bytes(row);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t length = get_varint(bytes, pos);
    cells.push_back(bytes.substr(pos, length));
    pos += length;
  }
}

void RowStore::rewrite_row(std::size_t row, const std::vector<std::string_view>& cells) {
  // The cells may point into this row's bytes, so encode into a scratch buffer first.
  std::string encoded;
  std::array<char, kMaxVarint> length{};
  for (const std::string_view cell : cells) {
    encoded.append(length.data(), put_varint(length.data(), cell.size()));
    encoded.append(cell);
  }
  std::memcpy(bytes_.data() + row_starts_[row], encoded.data(), encoded.size());
}

}  // namespace tablejoin
