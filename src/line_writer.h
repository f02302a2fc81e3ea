// The end of the output path: the sink that writes each line, whole, to its destination.

#ifndef TABLEJOIN_LINE_WRITER_H_
#define TABLEJOIN_LINE_WRITER_H_

#include <cassert>
#include <iosfwd>
#include <string_view>

#include "line_batch.h"
#include "line_sink.h"

namespace tablejoin {

// Writes lines one at a time, each handed over whole: the output file writes each with one call
// to the system, so that whatever stops the program leaves whole lines. As a sink, it writes
// the lines of each batch in order; it fails with the first write that fails.
class LineWriter : public LineSink {
 public:
  // Writes `line`. False when this write or an earlier one failed; once one has failed, nothing
  // more is written. REQUIRES: `line` ends with its line feed and holds no other.
  bool write_line(std::string_view line) {
    assert(!line.empty() && line.find('\n') == line.size() - 1);
    return do_write_line(line);
  }

  // Writes the lines of `batch` in order with write_line(). A writer may write them its own way
  // instead, each line exactly as write_line() would.
  bool take(LineBatch& batch) override;

 private:
  // Writes one whole line, as write_line() tells.
  virtual bool do_write_line(std::string_view line) = 0;
};

// A writer into a stream, for runs in memory and for writing a table to a stream: each line goes
// to the stream's buffer in one piece and is flushed. It fails with the stream, and an exception
// of the buffer leaves the call.
class StreamLineWriter final : public LineWriter {
 public:
  explicit StreamLineWriter(std::ostream& os) : os_(os) {}

 private:
  bool do_write_line(std::string_view line) override;

  std::ostream& os_;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_LINE_WRITER_H_
