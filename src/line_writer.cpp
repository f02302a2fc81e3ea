// Writing batches line by line, and the writer into a stream.

#include "line_writer.h"

#include <ostream>
#include <streambuf>

namespace tablejoin {

bool LineWriter::take(LineBatch& batch) {
  bool ok = true;
  batch.for_each_line([&](std::string_view line) { ok = ok && write_line(line); });
  batch.clear();
  return ok;
}

bool StreamLineWriter::do_write_line(std::string_view line) {
  if (!os_) return false;
  std::streambuf* const buffer = os_.rdbuf();
  const auto length = static_cast<std::streamsize>(line.size());
  if (buffer == nullptr || buffer->sputn(line.data(), length) != length ||
      buffer->pubsync() == -1) {
    os_.setstate(std::ios::badbit);
    return false;
  }
  return true;
}

}  // namespace tablejoin
