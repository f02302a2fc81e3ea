// Where lines go, a batch at a time, and the way every output line takes to the system.
//
//   the input ─ LineReader ─ InputReader ───────────────┐ the echo
//   the result ─ Join::for_each_row ─ TableComposer ────┤ LineBatch
//                                                       ▼
//                                                   LineSink
//      on the second thread:  LineChannel ── receive() on the calling thread ──┐
//      on the calling thread: ──────────────────────────────────────────────── LineWriter
//                                                                              │ write_line()
//                                                        OutputFile (platform.h), one write(2)
//                                                        or WriteFile a line; StreamLineWriter
//                                                        into a stream, for runs in memory
//
// Whoever composes lines meets its sink once per batch rather than once per line. run.cpp and
// pipeline.cpp tell which thread does what; CONTRIBUTING.md draws it whole.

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
