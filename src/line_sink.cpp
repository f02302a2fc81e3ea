/*
 * Hands a batch's lines to a writer, emptying the batch even after a failure.
 */
#include "line_sink.h"

#include <string_view>

namespace tablejoin {

bool WriterSink::take(LineBatch& batch) {
  bool ok = true;
  batch.for_each_line([&](std::string_view line) { ok = ok && writer_.write_line(line); });
  batch.clear();
  return ok;
}

}  // namespace tablejoin
