// What differs between the systems the program runs on: the setup of the process, advice on
// memory pages, the input and output files, telling whether two paths name one file, and the
// cores the process may use. platform_posix.cpp and platform_windows.cpp implement it, with
// platform.cpp and input_file.cpp, which hold what is the same on every system; nothing else in
// the program knows which system it is on.

#ifndef TABLEJOIN_PLATFORM_H_
#define TABLEJOIN_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "line_writer.h"

namespace tablejoin::platform {

// Readies the process for a run: a reader that goes away, or a file size limit reached, is a
// failed write reported like any other, not the silent end of the program. Call it first.
void set_up_process();

// True when `a` and `b` name one existing file, by any path or link.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The cores the process may run on: those it is bound to (taskset, a container's cpuset) where
// the system tells them, else all of the machine's; 0 when not even that is known.
std::size_t usable_cores();

// Gives the calling thread, and the threads it starts from then on, a table of open files apart
// from the other threads', where the threads of a process share one (Linux). The system counts
// a reference to the file on every call of a thread whose table is shared: about a tenth of a
// write(2) to /dev/null. A file opened after the call is open only in the table of the thread that
// opened it, and a file open in both tables stays open until the threads of both have closed
// it or ended. Does nothing where the system has no such table or refuses.
void unshare_file_table() noexcept;

// The page size that the memory advice below takes ranges in: the smallest page of the systems
// the program runs on.
inline constexpr std::size_t kPage = 4096;

// True when the `size` bytes at `pages` are whole pages: `pages` lies on a boundary of kPage,
// and `size` is a multiple of it.
inline bool on_whole_pages(const char* pages, std::size_t size) {
  return reinterpret_cast<std::uintptr_t>(pages) % kPage == 0 && size % kPage == 0;
}

// Asks the system to back the `size` bytes at `pages` with huge pages. Only advice: where the
// system has none to give, or refuses, the pages stay as they are.
// REQUIRES: on_whole_pages(pages, size).
void advise_huge_pages(char* pages, std::size_t size) noexcept;

// Tells the system that the `size` bytes at `pages` are no longer needed, for it to take their
// memory back; those it takes read as zeros when next touched. Only advice: those it leaves
// keep their bytes.
// REQUIRES: on_whole_pages(pages, size).
void release_pages(char* pages, std::size_t size) noexcept;

// Gives the system back the memory that the allocator holds free, such as what threads that
// have ended left in pools of their own. Where the allocator can not, nothing.
void release_free_memory() noexcept;

#if defined(_WIN32)
// `text` in UTF-8; what is no character becomes U+FFFD.
std::string utf8(std::wstring_view text);
#endif

// The input file of a run, as the buffer of a stream: each refill is one system read, which from
// a pipe or a terminal gives what has arrived, so that lines are handled (and echoed) while the
// writer pauses. A std::filebuf over C's stdio, as libc++'s is, waits until its buffer is full.
// A failed read throws std::ios_base::failure out of the refill, which a stream that throws on
// errors passes on and LineReader reports as a read error.
class InputFile final : public std::streambuf {
 public:
  // Opens `path` for reading; is_open() tells whether it could.
  explicit InputFile(const std::filesystem::path& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  bool is_open() const { return handle_ != kClosed; }

 protected:
  int_type underflow() override;
  // What the next read takes without waiting, where the system tells (a pipe on POSIX), else 0.
  std::streamsize showmanyc() override;

 private:
  static constexpr std::intptr_t kClosed = -1;

  // One system read from `handle` of at most `size` bytes into `data`: the count read, 0 at the
  // end of the input. Throws std::ios_base::failure when the system reports an error.
  static std::size_t read_some(std::intptr_t handle, char* data, std::size_t size);

  std::intptr_t handle_ = kClosed;  // the system's descriptor or handle of the file
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
};

// The output file of a run, which it creates or truncates: one system write per line, continued
// after a short write. On Windows a line's LF is written as CR LF, in the same write. When the
// system refuses the rest of a line, a regular file is truncated to end with the line before it.
class OutputFile final : public LineWriter {
 public:
  // Creates `path`, or truncates it to empty, for writing; is_open() tells whether it could.
  explicit OutputFile(const std::filesystem::path& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  bool is_open() const { return handle_ != kClosed; }
  // As LineWriter's, with no call between two lines' writes but the search for the line's end.
  bool take(LineBatch& batch) override;
  // Closes the file. False when it was not open or the system reports a failure, which may be
  // a write that it had taken and failed to carry out.
  bool close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  // What a line's LF is written as on this system: Windows' own programs read CR LF.
#if defined(_WIN32)
  static constexpr std::string_view kLineEnd = "\r\n";
#else
  static constexpr std::string_view kLineEnd = "\n";
#endif

  // False when the file is not open, or this write or an earlier one failed.
  bool do_write_line(std::string_view line) override;
  // Writes the `size` bytes at `text` through a short write; false when the system refuses
  // the rest, and then truncates a regular file to `written_` bytes.
  bool write_all(const char* text, std::size_t size);

  // One system write to `handle` of at most `size` bytes from `data`, which a signal does not
  // interrupt: the count written, 0 when the system refuses the write.
  // REQUIRES: size > 0.
  static std::size_t write_some(std::intptr_t handle, const char* data, std::size_t size);
  // Truncates the regular file `handle` to its first `size` bytes. A failure goes unreported:
  // it comes after a failed write, which is reported all the same.
  static void truncate(std::intptr_t handle, std::int64_t size);

  std::intptr_t handle_ = kClosed;  // the system's descriptor or handle of the file
  bool regular_ = false;            // only a regular file can be truncated
  bool failed_ = false;
  std::int64_t written_ = 0;  // where the last whole line ends: the file was empty when opened
  std::string translated_;    // the line as written, where kLineEnd is more than LF
};

}  // namespace tablejoin::platform

#endif  // TABLEJOIN_PLATFORM_H_
