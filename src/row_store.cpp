#include "row_store.h"

#include <cstring>

namespace tablejoin {
namespace {

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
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

void encode_cells(std::string& out, const std::vector<std::string_view>& cells) {
  for (const std::string_view cell : cells) {
    put_varint(out, cell.size());
    out.append(cell);
  }
}

}  // namespace

void RowStore::add_cell(std::string_view cell) {
  if (cell.size() < 0x80) {  // the common case: a one-byte length
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 1 + cell.size());
    bytes_[at] = static_cast<char>(cell.size());
    std::memcpy(bytes_.data() + at + 1, cell.data(), cell.size());
    return;
  }
  put_varint(bytes_, cell.size());
  bytes_.append(cell);
}

std::string_view RowStore::row_bytes(std::size_t row) const {
  const std::size_t begin = row_starts_[row];
  const std::size_t end = row + 1 < row_starts_.size() ? row_starts_[row + 1] : bytes_.size();
  return std::string_view(bytes_).substr(begin, end - begin);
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
  // The cells may point into bytes_, so encode into a scratch buffer before overwriting.
  std::string encoded;
  encode_cells(encoded, cells);
  bytes_.replace(row_starts_[row], encoded.size(), encoded);
}

}  // namespace tablejoin
