// The writing of platform::OutputFile, the same on every system: a line in one write, continued
// after a short write and taken back when the system refuses the rest; the system calls that it
// makes are in the platform files.

#include "platform.h"

#include <string_view>

#include "line_batch.h"

namespace tablejoin::platform {

bool OutputFile::do_write_line(std::string_view line) {
  if (!is_open() || failed_) return false;
  if constexpr (kLineEnd != "\n") {
    // The system's line end, written in the same one call as the rest of the line.
    translated_.assign(line.substr(0, line.size() - 1));
    translated_.append(kLineEnd);
    line = translated_;
  }
  failed_ = !write_all(line.data(), line.size());
  return !failed_;
}

bool OutputFile::take(LineBatch& batch) {
  // Where a write costs little, calling through LineWriter a line took about 8 % of the
  // writing thread's time. This class is final, so the call below is direct and inlined.
  bool ok = true;
  batch.for_each_line([&](std::string_view line) { ok = ok && do_write_line(line); });
  batch.clear();
  return ok;
}

bool OutputFile::write_all(const char* text, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t written = write_some(handle_, text + done, size - done);
    if (written == 0) {
      // The line stays unfinished: take back what of it was written. An output that can not be
      // truncated, such as a pipe, keeps what it got.
      if (regular_) truncate(handle_, written_);
      return false;
    }
    done += written;
  }
  written_ += static_cast<std::int64_t>(size);
  return true;
}

}  // namespace tablejoin::platform
