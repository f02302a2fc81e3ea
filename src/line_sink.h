// Where composed lines go: a sink takes them a batch at a time, so that whoever composes them
// meets the sink once a batch rather than once a line.

#ifndef TABLEJOIN_LINE_SINK_H_
#define TABLEJOIN_LINE_SINK_H_

#include <iosfwd>
#include <string_view>

#include "line_batch.h"

namespace tablejoin {

class LineSink {
 public:
  virtual ~LineSink() = default;

  // Takes the lines of `batch` in order and leaves `batch` empty. False once the sink has
  // failed; the lines of that batch and of every later one are then dropped or left in it.
  virtual bool take(LineBatch& batch) = 0;
};

// Hands `line` to the stream buffer of `os` in one piece and flushes it, which OutputFile
// (output_file.h) turns into one write to the system. A failure puts `os` in a failed state;
// once `os` has failed, nothing more is written.
void write_flushed(std::ostream& os, std::string_view line);

// A sink that writes each line to a stream with write_flushed(); it fails with the stream.
class StreamSink final : public LineSink {
 public:
  explicit StreamSink(std::ostream& os) : os_(os) {}
  bool take(LineBatch& batch) override;

 private:
  std::ostream& os_;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_LINE_SINK_H_
