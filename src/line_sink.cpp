#include "line_sink.h"

#include <ostream>
#include <streambuf>

namespace tablejoin {

void write_flushed(std::ostream& os, std::string_view line) {
  if (!os) return;
  std::streambuf* const buffer = os.rdbuf();
  const auto length = static_cast<std::streamsize>(line.size());
  if (buffer == nullptr || buffer->sputn(line.data(), length) != length ||
      buffer->pubsync() == -1) {
    os.setstate(std::ios::badbit);
  }
}

void write_lines(std::ostream& os, const LineBatch& lines) {
  lines.for_each_line([&os](std::string_view line) { write_flushed(os, line); });
}

bool StreamSink::take(LineBatch& batch) {
  write_lines(os_, batch);
  batch.clear();
  return static_cast<bool>(os_);
}

}  // namespace tablejoin
