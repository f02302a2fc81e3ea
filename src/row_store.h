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

// A block of bytes of fixed capacity, filled from the front. Its spare capacity is never
// written, so it costs no memory until used; a copy holds just the filled bytes.
class Chunk {
 public:
  explicit Chunk(std::size_t capacity);
  Chunk(const Chunk& other);
  Chunk& operator=(const Chunk& other);
  Chunk(Chunk&& other) noexcept;
  Chunk& operator=(Chunk&& other) noexcept;
  ~Chunk() = default;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t room() const { return capacity_ - size_; }
  const char* data() const { return bytes_.get(); }
  char* data() { return bytes_.get(); }

  // Appends `count` (<= room()) bytes and gives where they start; the caller writes them all.
  char* extend(std::size_t count) {
    char* const at = bytes_.get() + size_;
    size_ += count;
    return at;
  }
  // Drops the bytes from `size` (<= size()) on.
  void truncate(std::size_t size) { size_ = size; }

 private:
  // An array of unknown size whose bytes are left unwritten until used, which std::vector and
  // std::string cannot do.
  std::unique_ptr<char[]> bytes_;  // NOLINT(modernize-avoid-c-arrays)
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The rows live in chunks, each row whole in one chunk, so that a growing table never copies
// what it holds (a single doubling buffer would, and would briefly need twice the memory).
class RowStore {
 public:
  std::size_t size() const { return row_starts_.size(); }

  // Starts a new, empty row after the last one; add_cell then appends cells to it.
  void begin_row();
  // Appends one cell to the last row. Requires at least one begin_row().
  void add_cell(std::string_view cell) {
    if (cell.size() < 0x80 && chunks_.back().room() > cell.size()) {  // the common case
      char* const at = chunks_.back().extend(1 + cell.size());
      at[0] = static_cast<char>(cell.size());
      if (!cell.empty()) std::memcpy(at + 1, cell.data(), cell.size());
    } else {
      add_cell_slowly(cell);
    }
  }

  // Appends a row of `cells`, which must not view this store's own bytes.
  void add_row(const std::vector<std::string_view>& cells) {
    begin_row();
    for (const std::string_view cell : cells) add_cell(cell);
  }

  // Replaces `cells` by views of the first `limit` cells of row `row` (< size()), or of all of
  // them when it has fewer. The views stay valid until the store is next changed.
  void read_row(std::size_t row, std::vector<std::string_view>& cells,
                std::size_t limit = static_cast<std::size_t>(-1)) const;

  // Hints that row `row` (< size()) will soon be read: with `start_only`, where the row starts;
  // else its bytes (which reads where it starts). Lets a reader of rows in random order
  // overlap the memory latency of many rows.
  void prefetch(std::size_t row, bool start_only) const {
#if defined(__GNUC__)
    if (start_only) {
      __builtin_prefetch(&row_starts_[row]);
    } else {
      const std::uint64_t start = row_starts_[row];
      __builtin_prefetch(chunks_[chunk_of(start)].data() + offset_of(start));
    }
#endif
  }

  // Replaces row `row` by `cells`, which must be a reordering of that row's own cells (so its
  // encoded length is unchanged); the cells may view this store's own bytes.
  void rewrite_row(std::size_t row, const std::vector<std::string_view>& cells);

 private:
  // A row's start: the index of its chunk in the high bits, its offset there in the low ones.
  static constexpr int kOffsetBits = 40;
  static std::size_t chunk_of(std::uint64_t start) { return start >> kOffsetBits; }
  static std::size_t offset_of(std::uint64_t start) {
    return start & ((std::uint64_t{1} << kOffsetBits) - 1);
  }

  void add_cell_slowly(std::string_view cell);
  // Gives room for `count` more bytes of the last row, moving the row to a new chunk when the
  // last chunk lacks the room.
  char* room_for(std::size_t count);
  std::string_view row_bytes(std::size_t row) const;

  std::vector<Chunk> chunks_;
  std::vector<std::uint64_t> row_starts_;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_ROW_STORE_H_
