// raw_floor TEXT OUTPUT: the physical limit of a run whose output is TEXT.
//
// It maps TEXT (the program's own output, from an earlier run) into memory whole, then writes
// it to OUTPUT one line at a time, each line with one write(2) and nothing else between them.
// No program that flushes every line can write the same bytes in less time.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>

namespace {

bool write_whole(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Maps the file at `path` into memory whole. Its pages are the page cache's own, so neither a
// copy nor fresh memory is timed.
bool map_whole(const char* path, std::string_view& text) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return false;
  const auto size = static_cast<std::size_t>(status.st_size);
  void* const mapped =
      size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
  ::close(fd);
  if (mapped == MAP_FAILED) return false;
  text = {static_cast<const char*>(mapped), size};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "raw_floor") << " TEXT OUTPUT\n";
    return 2;
  }
  std::string_view text;
  const bool mapped = map_whole(argv[1], text);
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!mapped || fd < 0) {
    std::cerr << "raw_floor: can not open the files\n";
    return 1;
  }
  const char* line = text.data();
  const char* const end = line + text.size();
  while (line < end) {
    const void* const feed = std::memchr(line, '\n', static_cast<std::size_t>(end - line));
    const char* const next = feed != nullptr ? static_cast<const char*>(feed) + 1 : end;
    if (!write_whole(fd, line, static_cast<std::size_t>(next - line))) return 1;
    line = next;
  }
  return ::close(fd) == 0 ? 0 : 1;
}
