// Compact storage for the rows of a table.
//
// All cells of all rows live in one byte buffer, each cell written as its length (a base-128
// varint) followed by its bytes; a row is the run of cells between two offsets. A row of short
// cells thus costs a few bytes more than its text, where a vector of strings would cost dozens.

#ifndef TABLEJOIN_ROW_STORE_H_
#define TABLEJOIN_ROW_STORE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tablejoin {

// A growable array of bytes with value semantics. Unlike std::string it never writes bytes it
// has not been given, so appending costs a bounds check and a copy.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer() = default;

  std::size_t size() const { return size_; }
  std::string_view view() const { return {bytes_.get(), size_}; }
  char* data() { return bytes_.get(); }

  // Appends `count` bytes and gives where they start; the caller writes all of them.
  char* extend(std::size_t count) {
    if (capacity_ - size_ < count) grow(count);
    char* const at = bytes_.get() + size_;
    size_ += count;
    return at;
  }

 private:
  void grow(std::size_t count);

  // An array of unknown size whose bytes are left unwritten until used, which std::vector and
  // std::string cannot do.
  std::unique_ptr<char[]> bytes_;  // NOLINT(modernize-avoid-c-arrays)
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class RowStore {
 public:
  std::size_t size() const { return row_starts_.size(); }
  bool empty() const { return row_starts_.empty(); }

  // Starts a new, empty row after the last one; add_cell then appends cells to it.
  void begin_row() { row_starts_.push_back(bytes_.size()); }
  // Appends one cell to the last row. Requires at least one begin_row().
  void add_cell(std::string_view cell) {
    if (cell.size() < 0x80) {  // the common case: a one-byte length
      char* const at = bytes_.extend(1 + cell.size());
      at[0] = static_cast<char>(cell.size());
      if (!cell.empty()) std::memcpy(at + 1, cell.data(), cell.size());
    } else {
      add_long_cell(cell);
    }
  }

  // Replaces `cells` by views of the cells of row `row` (< size()). The views stay valid until
  // the store is next changed.
  void read_row(std::size_t row, std::vector<std::string_view>& cells) const;

  // Hints that row `row` (< size()) will soon be read: with `start_only`, where the row starts;
  // else its bytes (which reads where it starts). Lets a reader of rows in random order
  // overlap the memory latency of many rows.
  void prefetch(std::size_t row, bool start_only) const {
#if defined(__GNUC__)
    if (start_only) {
      __builtin_prefetch(&row_starts_[row]);
    } else {
      __builtin_prefetch(bytes_.view().data() + row_starts_[row]);
    }
#endif
  }

  // Replaces row `row` by `cells`, which must be a reordering of that row's own cells (so its
  // encoded length is unchanged); the cells may view this store's own bytes.
  void rewrite_row(std::size_t row, const std::vector<std::string_view>& cells);

 private:
  void add_long_cell(std::string_view cell);
  std::string_view row_bytes(std::size_t row) const;

  ByteBuffer bytes_;
  std::vector<std::uint64_t> row_starts_;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_ROW_STORE_H_
