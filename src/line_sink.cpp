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

bool StreamSink::take(LineBatch& batch) {
  batch.for_each_line([this](std::string_view line) { write_flushed(os_, line); });
  batch.clear();
  return static_cast<bool>(os_);
}

}  // namespace tablejoin
