// Where composed lines go: a sink takes them a batch at a time, so that whoever composes them
// meets the sink once a batch rather than once a line.

#ifndef TABLEJOIN_LINE_SINK_H_
#define TABLEJOIN_LINE_SINK_H_

#include "line_batch.h"
#include "line_writer.h"

namespace tablejoin {

class LineSink {
 public:
  virtual ~LineSink() = default;

  // Takes the lines of `batch` in order and leaves `batch` empty. False once the sink has
  // failed; the lines of that batch and of every later one are then dropped or left in it.
  virtual bool take(LineBatch& batch) = 0;

  // True when the last batch taken found the sink idle, waiting for lines: when that goes on,
  // the lines come slower than it writes them, and composing them on more threads would pay.
  virtual bool starved() const { return false; }
};

// A sink that hands each line to a writer; it fails with the writer.
class WriterSink final : public LineSink {
 public:
  explicit WriterSink(LineWriter& writer) : writer_(writer) {}
  bool take(LineBatch& batch) override;

 private:
  LineWriter& writer_;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_LINE_SINK_H_
