// The input, read 64 KiB at a time and split into lines.

#ifndef TABLEJOIN_LINE_READER_H_
#define TABLEJOIN_LINE_READER_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <iosfwd>
#include <string>

#include "line_batch.h"

namespace tablejoin {

// Reads a stream in large reads and gives its lines in batches, each ended by one line feed: the
// pieces between the line feeds, the last one included even when empty, a CR before an LF
// dropped. A line that spans reads is carried over whole into the next batch.
class LineReader {
 public:
  // Reads from `in`, from where it stands; a stream already at its end gives no line. `in` must
  // outlive the reader.
  explicit LineReader(std::istream& in);

  // Replaces `batch` by the next lines, at least one; false, with `batch` empty, at the end, at
  // a read error, or when `before_wait`, called before a read that may wait, gives false.
  bool read(LineBatch& batch, const std::function<bool()>& before_wait);

  // True after a read error. read() gives the lines before the error first and drops the line
  // that the error cut short. For a stream that throws on errors, the next read() then
  // rethrows the exception of the stream's buffer.
  bool failed() const { return failed_; }

 private:
  enum class Read { more, end, error, stop };

  // Appends to `text` what one read of the stream gives.
  Read read_some(std::string& text, const std::function<bool()>& before_wait);
  // Drops the CR before each line feed of `text`, moving the rest forward, and gives the end of
  // its last line feed. Allocates nothing, so that what was read is never lost to memory.
  static std::size_t drop_crs(std::string& text);

  std::istream& in_;
  std::string carried_;  // the start of a line that the last read did not end
  bool ended_ = false;
  bool failed_ = false;
  std::exception_ptr thrown_;  // the stream buffer's exception, for a stream that throws
};

}  // namespace tablejoin

#endif  // TABLEJOIN_LINE_READER_H_
