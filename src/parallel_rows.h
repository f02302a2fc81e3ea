// The result rows of a join composed on several threads at once, and handed on in their order.
//
// The first table's rows are dealt out in ranges, one range to a thread at a time: to the
// calling thread alone while the sink keeps up with it, as where writes are dear, and to threads
// of their own as well once the sink goes on starving (LineSink::starved). A thread joins its range
// (Join::for_each_row of the range) and composes the lines in pieces of 32 KiB. The ranges take
// turns, oldest first: the thread of the range whose turn it is hands its pieces on as it composes
// them, each as a batch for the sink, or gathered into one where they are small, so that the
// bytes are not copied once more while every other thread waits for the turn; once done, it hands
// on the pieces that the ranges after it kept meanwhile, and the turn to the first of them that is
// not done. A range is sized from the bytes per row that the ranges before it gave, to come to
// about 4 pieces; the first ranges, with no figure to go by, are a few rows each.
//
// Memory does not grow with the result: while not their turn, the ranges keep 32 pieces
// together at most, and a thread that would keep more waits. So a range that gives far more
// rows than the others, such as one of a cross product, only makes the threads after it wait.

#ifndef TABLEJOIN_PARALLEL_ROWS_H_
#define TABLEJOIN_PARALLEL_ROWS_H_

#include <cstddef>

#include "join.h"
#include "line_sink.h"

namespace tablejoin {

// Hands `sink` the lines of `join`'s result rows, as TableComposer::row composes them, in the
// order of Join::for_each_row and in batches of about `batch_bytes`, composed by up to
// `threads` threads: the calling one, and once the sink starves as many more of their own as
// can be started. The sink is called on any of them, one at a time. Gives false once the sink has
// failed. An exception of a composing thread or of the sink (std::bad_alloc) leaves the call once
// every thread has stopped; the lines handed on before it are whole. REQUIRES: threads >= 1.
bool write_rows_in_parallel(const Join& join, std::size_t threads, LineSink& sink,
                            std::size_t batch_bytes);

}  // namespace tablejoin

#endif  // TABLEJOIN_PARALLEL_ROWS_H_
