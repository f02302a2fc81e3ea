// The result of a run: the empty line after the echo, then the join of the listed tables.

#ifndef TABLEJOIN_RESULT_H_
#define TABLEJOIN_RESULT_H_

#include <cstddef>
#include <vector>

#include "input_format.h"
#include "line_sink.h"

namespace tablejoin {

// Hands `sink` the empty line and the join from left to right of the tables of `tables` whose ids
// are `join_list` (at least one), in batches of about `batch_bytes`. The rows stream as
// they are found, so that neither the result nor any join before it has to fit in memory; they
// are composed on up to `threads` threads (parallel_rows.h). False once `sink` has failed.
bool compose_result(const std::vector<Registry::Id>& join_list, const Registry& tables,
                    LineSink& sink, std::size_t batch_bytes, std::size_t threads);

}  // namespace tablejoin

#endif  // TABLEJOIN_RESULT_H_
