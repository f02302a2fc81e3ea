// Where the program's output lines go, one whole line at a time.

#ifndef TABLEJOIN_LINE_WRITER_H_
#define TABLEJOIN_LINE_WRITER_H_

#include <iosfwd>
#include <string_view>

namespace tablejoin {

// Takes lines one at a time, each handed over whole: the output file writes each with one call
// to the system, so that whatever stops the program leaves whole lines.
class LineWriter {
 public:
  virtual ~LineWriter() = default;

  // Writes `line`, which ends with its line feed and holds no other. False when this write or
  // an earlier one failed; once one has failed, nothing more is written.
  virtual bool write_line(std::string_view line) = 0;
};

// A writer into a stream, for runs in memory and for writing a table to a stream: each line goes
// to the stream's buffer in one piece and is flushed. It fails with the stream, and an exception
// of the buffer leaves the call.
class StreamLineWriter final : public LineWriter {
 public:
  explicit StreamLineWriter(std::ostream& os) : os_(os) {}
  bool write_line(std::string_view line) override;

 private:
  std::ostream& os_;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_LINE_WRITER_H_
