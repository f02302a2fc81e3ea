// The platform layer on POSIX systems (Linux, macOS, the BSDs): file descriptors, signals, and
// Linux's advice on memory pages.

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ios>
#include <system_error>
#include <thread>
#include <utility>

#include "platform.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tablejoin::platform {

// A 32-bit system's file offsets are 32 bits unless asked otherwise, and a file past 2 GiB would
// then neither open for reading nor grow past that size.
static_assert(sizeof(off_t) >= 8, "files larger than 2 GiB need a 64-bit off_t");

void set_up_process() {
  // SIGPIPE or SIGXFSZ would end the program silently and leave a line cut.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // glibc raises its mmap threshold to the size of each large block freed, so that the blocks
  // a growing table leaves behind stay in the heap, resident; a fixed threshold gives every
  // block of 128 KiB or more back to the system when it is freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // A fixed mmap threshold also leaves the trim threshold at 128 KiB: a heap would then give
  // its free top back each time a thread that splits or composes frees a block there, and
  // fault the same pages in again for the next, at a page fault per 4 KiB. The run gives its
  // free memory back itself where much of it is freed (release_free_memory).
  mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
}

std::size_t usable_cores() {
#if defined(__linux__)
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores);
#endif
  return std::thread::hardware_concurrency();
}

void unshare_file_table() noexcept {
#if defined(__linux__)
  // A sandbox that forbids it leaves the table shared, which costs time only.
  ::unshare(CLONE_FILES);
#endif
}

void advise_huge_pages(char* pages, std::size_t size) noexcept {
  assert(on_whole_pages(pages, size));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Linux gives huge pages to memory that asks (its usual setting) or to all memory. On failure
  // the pages stay small.
  ::madvise(pages, size, MADV_HUGEPAGE);
#else
  static_cast<void>(pages);
  static_cast<void>(size);
#endif
}

void release_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void release_pages(char* pages, std::size_t size) noexcept {
  assert(on_whole_pages(pages, size));
#if defined(__linux__)
  // Without the first, the system may later fill a huge page back in whole. On failure the
  // pages keep their memory.
#if defined(MADV_NOHUGEPAGE)
  ::madvise(pages, size, MADV_NOHUGEPAGE);
#endif
  ::madvise(pages, size, MADV_DONTNEED);
#else
  static_cast<void>(pages);
  static_cast<void>(size);
#endif
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

InputFile::InputFile(const std::filesystem::path& path)
    : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

InputFile::~InputFile() {
  if (is_open()) ::close(static_cast<int>(handle_));
}

std::size_t InputFile::read_some(std::intptr_t handle, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle), data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      throw std::ios_base::failure("can not read input file",
                                   std::error_code(errno, std::generic_category()));
    }
  }
}

std::streamsize InputFile::showmanyc() {
  int ready = 0;
  if (!is_open() || ::ioctl(static_cast<int>(handle_), FIONREAD, &ready) != 0) return 0;
  return std::max(ready, 0);
}

OutputFile::OutputFile(const std::filesystem::path& path)
    : handle_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
  struct stat status {};
  regular_ =
      is_open() && ::fstat(static_cast<int>(handle_), &status) == 0 && S_ISREG(status.st_mode);
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::close() {
  if (!is_open()) return false;
  // After a failed close the descriptor is gone on Linux: it is never closed twice.
  return ::close(static_cast<int>(std::exchange(handle_, kClosed))) == 0;
}

std::size_t OutputFile::write_some(std::intptr_t handle, const char* data, std::size_t size) {
  assert(size > 0);  // REQUIRES: something to write
  for (;;) {
    const ssize_t n = ::write(static_cast<int>(handle), data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

void OutputFile::truncate(std::intptr_t handle, std::int64_t size) {
  if (::ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) != 0) {
    // Nothing more can be done here; the failed write is reported all the same.
  }
}

}  // namespace tablejoin::platform
