// Where lines go, a batch at a time, and the way that every output line takes to the system:
//
//   the input ──▶ LineReader ──▶ InputReader ───┐  the echo, a batch per read
//   the result ──▶ Join ──▶ TableComposer ──────┤  the result, in batches of rows
//                                               ▼
//                                         LineSink::take
//       pipelined: a LineChannel carries each batch from the second thread
//                  to the calling thread (pipeline.h), which hands it on ───┐
//       single:    the sink is the LineWriter itself ───────────────────────┤
//                                                                           ▼
//                                         LineWriter::take ──▶ write_line, a line at a time
//                                                                           ▼
//       OutputFile (platform.h): one write(2), or one WriteFile, per line
//       StreamLineWriter (line_writer.h): a stream's buffer, for runs in memory
//
// Whoever composes lines meets its sink once per batch rather than once per line.

#ifndef TABLEJOIN_LINE_SINK_H_
#define TABLEJOIN_LINE_SINK_H_

#include "line_batch.h"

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

}  // namespace tablejoin

#endif  // TABLEJOIN_LINE_SINK_H_
