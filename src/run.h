// One run of the program from a stream to a line writer: the reading loop, the echo, and the join
// of the tables named on the join line. The command line and the files are the caller's (cli.h).
// line_sink.h draws the way of a line from the input, or from the join, to the system's write.

#ifndef TABLEJOIN_RUN_H_
#define TABLEJOIN_RUN_H_

#include <cstddef>
#include <iosfwd>

#include "line_writer.h"

namespace tablejoin {

enum class RunStatus {
  ok,           // the input was read to its end and everything was written
  read_error,   // reading failed before the end; what was echoed until then stays written
  write_error,  // a write to `out` failed; the run stopped there
};

// How a run spreads its work over threads; only the calling thread writes to `out`. Both
// pipelined ways hand the reading and the join to a second thread (pipeline.h) while this one
// only writes, and run as single when no thread can be started. They differ in whether the
// reading waits for the writing before a read that may wait.
enum class Threading {
  single,                      // all of it on the calling thread
  pipelined_echo_before_wait,  // every line read is written before a read that may wait
  pipelined_read_ahead,        // the reading may run half a megabyte ahead of the writing. Only
                               // for an input that never waits, such as a regular file: from a
                               // quiet pipe, lines read would wait unwritten.
};

// Reads `in` to its end and writes to `out`, a line at a time, the echo of each line (a CR
// before its LF dropped, the join line as "join(" + names + ")"), then, after a join line, an empty
// line and the join of its tables. When std::bad_alloc leaves, `out` holds whole lines, every
// line read before the failure at least.
// Pipelined, the result's rows are composed by `compose_threads` threads, the second thread
// and more of their own (parallel_rows.h), or the second alone when it is 1; a single run
// composes them on the calling thread.
RunStatus run(std::istream& in, LineWriter& out,
              Threading threading = Threading::pipelined_echo_before_wait,
              std::size_t compose_threads = 1);

// The compose_threads that suit a process that may use `cores` cores: 1 for two or fewer.
std::size_t compose_threads_for(std::size_t cores);

}  // namespace tablejoin

#endif  // TABLEJOIN_RUN_H_
