// One run of the program on streams: the reading loop, the echo, and the join of the tables
// named on the join line. The command line and the files are the caller's (cli.h).

#ifndef TABLEJOIN_RUN_H_
#define TABLEJOIN_RUN_H_

#include <iosfwd>

namespace tablejoin {

enum class RunStatus {
  ok,           // the input was read to its end and everything was written
  read_error,   // reading failed before the end; what was echoed until then stays written
  write_error,  // a write or flush of `out` failed; the run stopped there
};

// How a run spreads its work over threads.
enum class Threading {
  single,      // all of it on the calling thread
  pipelined,   // after the join line, a second thread reads the lines, builds the tables and
               // composes the result, while the calling thread only writes; before a read that
               // may wait, every line read is written. A run that can not start the thread goes
               // on as single.
  read_ahead,  // as pipelined, but the reading may run a megabyte ahead of the writing. Only for
               // an input that never waits for data, such as a regular file: from a pipe that
               // goes quiet, lines already read would wait unwritten.
};

// Reads `in` line by line to its end and writes to `out`, flushing every line: the echo of each
// line (the join line rebuilt as "join(" + names + ")"), then, when a join line was read, an
// empty line and the join of the listed tables. A CR that ends a line before its LF is dropped.
// Only the calling thread writes to `out`. When an exception leaves (std::bad_alloc), `out`
// holds whole lines of the echo, every line read before the failure at least.
RunStatus run(std::istream& in, std::ostream& out, Threading threading = Threading::pipelined);

}  // namespace tablejoin

#endif  // TABLEJOIN_RUN_H_
