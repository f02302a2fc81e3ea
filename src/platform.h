// What differs between the systems the program runs on: the setup of the process, the output
// file, and telling whether two paths name one file. platform_posix.cpp and
// platform_windows.cpp implement it; nothing else in the program knows which system it is on.

#ifndef TABLEJOIN_PLATFORM_H_
#define TABLEJOIN_PLATFORM_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "line_writer.h"

namespace tablejoin::platform {

// Readies the process for a run: a reader that goes away, or a file size limit reached, is a
// failed write reported like any other, not the silent end of the program. Call it first.
void set_up_process();

// True when `a` and `b` name one existing file, by any path or link.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

#if defined(_WIN32)
// `text` in UTF-8; what is no character becomes U+FFFD.
std::string utf8(std::wstring_view text);
#endif

// The output file of a run, which it creates or truncates: one system write a line, continued
// after a short write. On Windows a line's LF is written as CR LF, in the same write. When the
// system refuses the rest of a line, a regular file is cut back to end with the line before it.
class OutputFile final : public LineWriter {
 public:
  // Creates `path`, or truncates it to empty, for writing; is_open() tells whether it could.
  explicit OutputFile(const std::filesystem::path& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  bool is_open() const { return handle_ != kClosed; }
  // False when the file is not open, or this write or an earlier one failed.
  bool write_line(std::string_view line) override;
  // Closes the file. False when it was not open or the system reports a failure, which may be
  // a write that it had taken and failed to carry out.
  bool close();

 private:
  static constexpr std::intptr_t kClosed = -1;

  // Writes the `size` bytes at `text` through a short write; false when the system refuses
  // the rest, and then cuts a regular file back to `written_` bytes.
  bool write_all(const char* text, std::size_t size);

  std::intptr_t handle_ = kClosed;  // the system's descriptor or handle of the file
  bool regular_ = false;            // only a regular file can be cut back
  bool failed_ = false;
  std::int64_t written_ = 0;  // where the last whole line ends: the file was empty when opened
  std::string translated_;    // the line as written, where a line ends with more than LF
};

}  // namespace tablejoin::platform

#endif  // TABLEJOIN_PLATFORM_H_
