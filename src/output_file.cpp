#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tablejoin {

OutputFile::OutputFile(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
  struct stat status {};
  regular_ = fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::close() {
  if (fd_ < 0) return false;
  // After a failed close the descriptor is gone on Linux: it is never closed twice.
  return ::close(std::exchange(fd_, -1)) == 0;
}

std::streamsize OutputFile::xsputn(const char* text, std::streamsize count) {
  if (fd_ < 0) return 0;
  std::streamsize done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, text + done, static_cast<std::size_t>(count - done));
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // The line stays unfinished: take back what of it was written. An output that can not be
      // cut back, such as a pipe, keeps what it got.
      if (done > 0 && regular_ && ::ftruncate(fd_, written_) != 0) {
        // Nothing more can be done here; the failed write is reported all the same.
      }
      return 0;
    }
  }
  written_ += count;
  return count;
}

}  // namespace tablejoin
