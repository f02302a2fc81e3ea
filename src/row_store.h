// Compact storage for the rows of a table: a cell is its length (a base-128 varint) and its
// bytes, and a row is the run of its cells, whole in one chunk of bytes. A row of short cells
// thus costs a few bytes more than its text, where a vector of strings would cost dozens.

#ifndef TABLEJOIN_ROW_STORE_H_
#define TABLEJOIN_ROW_STORE_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "prefetch.h"
#include "regions.h"

namespace tablejoin {

// The capacity of the chunk that takes a row of `needed` bytes when the last chunk, of
// `capacity` bytes (0 for none yet), lacks room: never less than `needed`, and twice `needed`
// where that fits in a size_t.
std::size_t grown_capacity(std::size_t capacity, std::size_t needed);

// A buffer of bytes of fixed capacity, filled from the front. Its spare capacity is never
// written, so it costs no memory until used; a copy holds just the filled bytes. Large chunks
// are huge-page regions (see regions.h).
class Chunk {
 public:
  explicit Chunk(std::size_t capacity);
  Chunk(const Chunk& other);
  Chunk& operator=(const Chunk& other);
  Chunk(Chunk&& other) noexcept;
  Chunk& operator=(Chunk&& other) noexcept;
  ~Chunk() = default;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return bytes_.get_deleter().size; }
  std::size_t room() const { return capacity() - size_; }
  const char* data() const { return bytes_.get(); }
  char* data() { return bytes_.get(); }

  // Appends `count` bytes and gives where they start; the caller writes them all.
  // REQUIRES: count <= room().
  char* extend(std::size_t count) {
    assert(count <= room());
    char* const at = bytes_.get() + size_;
    size_ += count;
    return at;
  }
  // Drops the bytes from `size` on.
  // REQUIRES: size <= size().
  void truncate(std::size_t size) {
    assert(size <= size_);
    size_ = size;
  }
  // Gives back the memory of the spare capacity that a large chunk has touched.
  void release_spare() noexcept {
    if (bytes_) release_unused(bytes_.get(), size_, capacity());
  }

 private:
  // Bytes left unwritten until used, which std::vector and std::string cannot do.
  std::unique_ptr<char, RegionRelease> bytes_;  // its deleter holds the capacity
  std::size_t size_ = 0;
};

// The rows live in chunks, each row whole in one chunk, so that a growing table never copies
// what it holds (a single doubling buffer would, and would briefly need twice the memory).
class RowStore {
 public:
  std::size_t row_count() const { return parts_.empty() ? 0 : offsets_.size() + 1; }

  // Starts a new, empty row after the last one, in a chunk with room for `bytes` bytes of it,
  // so that a row of about that size is never moved while it grows; add_cell then appends
  // cells to it.
  void begin_row(std::size_t bytes = 0);
  // Appends one cell to the last row.
  // REQUIRES: begin_row() was called at least once.
  void add_cell(std::string_view cell) {
    assert(!parts_.empty());
    Chunk& last = parts_.back().chunk;
    if (cell.size() < 0x80 && last.room() > cell.size()) {  // the common case
      char* const at = last.extend(1 + cell.size());
      at[0] = static_cast<char>(cell.size());
      if (!cell.empty()) std::memcpy(at + 1, cell.data(), cell.size());
    } else {
      add_cell_slowly(cell);
    }
  }

  // Appends to the last row the pieces of `text` between the bytes `separator`, untouched, and
  // gives true; but gives false, leaving the row as it was, when a piece is 128 bytes or more, or
  // starts or ends with a space, which the caller may want to trim. Throws std::bad_alloc only
  // when no chunk can take text.size() + 1 more bytes, leaving the row as it was.
  // REQUIRES: begin_row() was called at least once, and `text` views none of this store's bytes.
  bool add_short_cells(std::string_view text, char separator);

  // Appends a row of `cells`.
  // REQUIRES: no cell views this store's own bytes, which a new chunk may move; an empty cell
  // views none, wherever it points.
  void add_row(const std::vector<std::string_view>& cells) {
    assert(std::none_of(cells.begin(), cells.end(), [this](std::string_view cell) {
      return !cell.empty() && holds(cell.data());
    }));
    begin_row();
    for (const std::string_view cell : cells) add_cell(cell);
  }

  // Makes room for the places of `rows` more rows, so that adding them allocates no list of
  // places on the way.
  void reserve_rows(std::size_t rows) {
    // The first row has no place kept, so that a table of one row needs no list at all.
    const std::size_t places = parts_.empty() && rows > 0 ? rows - 1 : rows;
    if (places > 0) offsets_.reserve(add_sizes(offsets_.size(), places));
  }

  // Appends the rows of `other` after these, moving its chunks rather than copying them, and
  // leaves `other` empty. Throws std::bad_alloc when memory runs out, changing neither.
  void append(RowStore&& other);

  // Replaces `cells` by views of the cells of row `row`, valid until the store is next changed.
  // REQUIRES: row < row_count().
  void read_row(std::size_t row, std::vector<std::string_view>& cells) const;
  // The same, but `cells` gets exactly `width` views: the row's first `width` cells, then empty
  // views for any it lacks.
  // REQUIRES: row < row_count().
  void read_row_width(std::size_t row, std::size_t width,
                      std::vector<std::string_view>& cells) const {
    cells.resize(width);
    read_row_width(row, width, cells.data());
  }
  // The same into the `width` views from `cells` on.
  // REQUIRES: row < row_count().
  void read_row_width(std::size_t row, std::size_t width, std::string_view* cells) const {
    const std::string_view bytes = row_bytes(row);
    read_cells_from(bytes.data(), bytes.data() + bytes.size(), 0, width, cells);
  }
  // The same into `cells`, where `part` holds what such a read of a row near this one left
  // there, or any number at first, and is left what this read finds: rows read near one
  // another, as an index compares them while it is built, then need no search of the parts.
  // REQUIRES: row < row_count().
  void read_row_width(std::size_t row, std::size_t width, std::vector<std::string_view>& cells,
                      std::size_t& part) const {
    cells.resize(width);
    const std::string_view bytes = row_bytes_near(row, part);
    read_cells_from(bytes.data(), bytes.data() + bytes.size(), 0, width, cells.data());
  }
  // The stored bytes of the first `width` cells of row `row`, or of all of them in a row of
  // fewer cells, with `part` as read_row_width takes it. Two rows whose leading bytes are equal
  // hold the same first `width` cells: comparing them costs one comparison, where comparing the
  // cells costs one a cell.
  // REQUIRES: row < row_count().
  std::string_view leading_bytes(std::size_t row, std::size_t width, std::size_t& part) const {
    const std::string_view bytes = row_bytes_near(row, part);
    const char* at = bytes.data();
    for (std::size_t count = 0; count < width && at < bytes.data() + bytes.size(); ++count) {
      next_cell(at);
    }
    return {bytes.data(), static_cast<std::size_t>(at - bytes.data())};
  }
  // Calls `visit(cells)` for each row from `begin` up to `end` in order, `cells` read as
  // read_row_width reads it. Each row finds its part from the row before, where read_row_width
  // searches the parts for it, each step of the search waiting for the load of the one before.
  // REQUIRES: begin <= end <= row_count().
  template <class Visit>
  void read_rows_width(std::size_t begin, std::size_t end, std::size_t width,
                       std::vector<std::string_view>& cells, const Visit& visit) const {
    assert(begin <= end && end <= row_count());
    if (begin == end) return;
    cells.resize(width);
    std::size_t part = part_of(begin);
    for (std::size_t row = begin; row < end; ++row) {
      while (part + 1 < parts_.size() && parts_[part + 1].first_row <= row) ++part;
      const std::string_view bytes = row_bytes(row, part);
      read_cells_from(bytes.data(), bytes.data() + bytes.size(), 0, width, cells.data());
      visit(cells);
    }
  }
  // Reads rows `row` and `row` + 1 as read_row_width does, into the `width` views from `cells`
  // on and the `width` after them. Each cell's place follows from the length before it, a load
  // that the next one waits for: two rows' walks side by side find two cells in that time.
  // REQUIRES: row + 1 < row_count().
  void read_two_rows_width(std::size_t row, std::size_t width, std::string_view* cells) const {
    const std::string_view bytes = row_bytes(row);
    const std::string_view other_bytes = row_bytes(row + 1);
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    const char* other = other_bytes.data();
    const char* const other_end = other + other_bytes.size();
    std::string_view* const other_cells = cells + width;
    std::size_t count = 0;
    for (; count < width && at < end && other < other_end; ++count) {
      cells[count] = next_cell(at);
      other_cells[count] = next_cell(other);
    }
    read_cells_from(at, end, count, width, cells);
    read_cells_from(other, other_end, count, width, other_cells);
  }
  // Calls `visit` with a view of each cell of row `row` in order, which needs no list of the
  // cells, however many.
  // REQUIRES: row < row_count().
  template <class Visit>
  void for_each_cell(std::size_t row, const Visit& visit) const {
    const std::string_view bytes = row_bytes(row);
    for (const char* at = bytes.data(); at != bytes.data() + bytes.size();) {
      visit(next_cell(at));
    }
  }

  // Hints that row `row` will soon be read, so that a reader of rows in random order can
  // overlap the memory latency of many rows: prefetch_start asks for where the row starts,
  // prefetch_bytes for its first KiB, which needs where it starts.
  // REQUIRES: row < row_count().
  void prefetch_start(std::size_t row) const {
    assert(row < row_count());
    if (row > 0) prefetch(&offsets_[row - 1]);
  }
  void prefetch_bytes(std::size_t row) const {
    constexpr std::size_t kPrefetchBytes = 1024;
    constexpr std::size_t kCacheLine = 64;
    const std::string_view bytes = row_bytes(row);
    const std::size_t size = std::min(bytes.size(), kPrefetchBytes);
    for (std::size_t at = 0; at < size; at += kCacheLine) prefetch(bytes.data() + at);
    if (size > 0) prefetch(bytes.data() + size - 1);  // a line the steps skipped
  }

  // Gives back the memory of the room for more rows, for a table that is complete; adding rows
  // after it is still allowed.
  void release_spare() noexcept {
    if (!parts_.empty()) parts_.back().chunk.release_spare();
    // The vector's allocator refused any capacity whose bytes would not fit in a size_t.
    release_unused(reinterpret_cast<char*>(offsets_.data()),
                   offsets_.size() * sizeof(std::uint32_t),
                   offsets_.capacity() * sizeof(std::uint32_t));
  }

  // Replaces row `row` by `cells`, which may view this store's own bytes.
  // REQUIRES: row < row_count(), and `cells` is a reordering of that row's own cells, so that
  // their encoded length is the row's.
  void rewrite_row(std::size_t row, const std::vector<std::string_view>& cells);

 private:
  // The chunk and the first row it holds.
  struct Part {
    Chunk chunk;
    std::size_t first_row = 0;
  };
  // The part that holds row `row` (< row_count()): the parts are few, and a search of them lets a
  // row's start take 4 bytes instead of 8. The search has no branch to mispredict, since the
  // join looks rows up in random order.
  std::size_t part_of(std::size_t row) const {
    std::size_t first = 0;  // of the parts that may hold it
    for (std::size_t count = parts_.size(); count > 1;) {
      const std::size_t half = count / 2;
      first = parts_[first + half].first_row <= row ? first + half : first;
      count -= half;
    }
    return first;
  }
  // Where row `row` (< row_count()) starts in its chunk. Row 0 always starts the first chunk, so
  // only the offsets of the others are kept: a table of one row needs none.
  std::size_t offset_of(std::size_t row) const { return row == 0 ? 0 : offsets_[row - 1]; }

  // True when `byte` lies in one of the chunks.
  bool holds(const char* byte) const {
    return std::any_of(parts_.begin(), parts_.end(), [byte](const Part& part) {
      const char* const data = part.chunk.data();
      return std::less_equal<>()(data, byte) && std::less<>()(byte, data + part.chunk.size());
    });
  }
  // Fills views `count` up to `width` of `cells` with the cells of a row that go on from `at`
  // up to `end`, then with empty views for any it lacks.
  static void read_cells_from(const char* at, const char* end, std::size_t count, std::size_t width,
                              std::string_view* cells) {
    for (; count < width && at < end; ++count) cells[count] = next_cell(at);
    for (; count < width; ++count) cells[count] = {};
  }
  // The cell that starts at `at`; moves `at` past it. Inline, since readers call it for every
  // cell, and most cells have a one-byte length.
  static std::string_view next_cell(const char*& at) {
    std::size_t length = static_cast<unsigned char>(*at);
    if (length < 0x80) {
      ++at;
    } else {
      length = long_cell_length(at);
    }
    const std::string_view cell(at, length);
    at += length;
    return cell;
  }
  // The length of a cell of 128 bytes or more, which starts at `at`; moves `at` past it.
  static std::size_t long_cell_length(const char*& at);
  void add_cell_slowly(std::string_view cell);
  // Gives the new last row a chunk of its own, since its offset would not fit in 32 bits.
  void start_chunk();
  // Makes room for `count` more bytes of the last row, moving the row to a new chunk when the
  // last chunk lacks it; throws std::bad_alloc when the row would outgrow a size_t.
  void make_room(std::size_t count) {
    if (parts_.back().chunk.room() < count) move_row(count);
  }
  // The same, for a last chunk that lacks the room: always moves the row.
  void move_row(std::size_t count);
  // The encoded cells of row `row` (< row_count()).
  std::string_view row_bytes(std::size_t row) const { return row_bytes(row, part_of(row)); }
  // The same, where `part` is the part that a read of a row near it found, or any number: it is
  // searched for only when that part does not hold the row, and left the row's part.
  std::string_view row_bytes_near(std::size_t row, std::size_t& part) const {
    const bool holds = part < parts_.size() && parts_[part].first_row <= row &&
                       (part + 1 == parts_.size() || row < parts_[part + 1].first_row);
    if (!holds) part = part_of(row);
    return row_bytes(row, part);
  }
  // The same, for a row of part `part`.
  std::string_view row_bytes(std::size_t row, std::size_t part) const {
    assert(row < row_count() && part == part_of(row));
    const bool last_of_part = row + 1 == row_count() ||
                              (part + 1 < parts_.size() && parts_[part + 1].first_row == row + 1);
    const Chunk& chunk = parts_[part].chunk;
    const std::size_t begin = offset_of(row);
    const std::size_t end = last_of_part ? chunk.size() : offsets_[row];
    return {chunk.data() + begin, end - begin};
  }

  std::vector<Part> parts_;
  std::vector<std::uint32_t, RegionAllocator<std::uint32_t>> offsets_;  // of rows 1 on
};

}  // namespace tablejoin

#endif  // TABLEJOIN_ROW_STORE_H_
