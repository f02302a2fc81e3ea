// The platform layer on Windows: Win32 handles, wide-character paths, and CR LF line ends; the
// advice on memory pages does nothing here.

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <cstdint>
#include <ios>
#include <system_error>
#include <thread>
#include <utility>

#include "platform.h"

namespace tablejoin::platform {
namespace {

// The handle kept as an integer, which the header shares with the descriptor of POSIX.
HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr): as it was made
}

// The volume and index that tell the file at `path` apart from every other; false when it can
// not be opened.
bool identify(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info) {
  // No access asked for, and every sharing allowed: only the file's identity is read. The
  // backup flag lets a folder open too.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return known;
}

}  // namespace

void set_up_process() {
  // A path on a drive without a medium is a file that can not be opened, reported as such, not
  // a dialog box that waits for a user. (A write to a pipe whose reader has gone fails with an
  // error here, and no signal ends the program.)
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// One table of handles serves every thread of a process on Windows.
void unshare_file_table() noexcept {}

std::size_t usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return std::thread::hardware_concurrency();
}

// Neither advice is taken here: Windows gives huge pages only to memory allocated as such, by a
// user with a privilege that few hold.
// NOLINTNEXTLINE(readability-non-const-parameter): the pages that other systems change
void advise_huge_pages(char* pages, std::size_t size) noexcept {
  assert(on_whole_pages(pages, size));
  static_cast<void>(pages);
  static_cast<void>(size);
}

void release_free_memory() noexcept {}

// NOLINTNEXTLINE(readability-non-const-parameter): the pages that other systems change
void release_pages(char* pages, std::size_t size) noexcept {
  assert(on_whole_pages(pages, size));
  static_cast<void>(pages);
  static_cast<void>(size);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Opening a named pipe connects to it and takes the instance that the program is to open
  // next: only regular files are opened for their identity.
  std::error_code error;
  if (!std::filesystem::is_regular_file(a, error) || !std::filesystem::is_regular_file(b, error)) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return identify(a, first) && identify(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int wide_size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / 4));
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_size, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

InputFile::InputFile(const std::filesystem::path& path)
    : handle_(reinterpret_cast<std::intptr_t>(
          CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {
  static_assert(kClosed == -1, "INVALID_HANDLE_VALUE is the handle -1");
}

InputFile::~InputFile() {
  if (is_open()) CloseHandle(handle_of(handle_));
}

std::size_t InputFile::read_some(std::intptr_t handle, char* data, std::size_t size) {
  DWORD got = 0;
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (ReadFile(handle_of(handle), data, chunk, &got, nullptr) != 0) return got;
  // A pipe whose writer has closed its end reports that as an error: it is the input's end.
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE) return 0;
  throw std::ios_base::failure("can not read input file",
                               std::error_code(static_cast<int>(error), std::system_category()));
}

// As the C++ library's own file buffer here: a pipe is not asked what it holds.
std::streamsize InputFile::showmanyc() { return 0; }

OutputFile::OutputFile(const std::filesystem::path& path)
    : handle_(reinterpret_cast<std::intptr_t>(CreateFileW(
          path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))) {
  static_assert(kClosed == -1, "INVALID_HANDLE_VALUE is the handle -1");
  regular_ = is_open() && GetFileType(handle_of(handle_)) == FILE_TYPE_DISK;
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::close() {
  if (!is_open()) return false;
  return CloseHandle(handle_of(std::exchange(handle_, kClosed))) != 0;
}

std::size_t OutputFile::write_some(std::intptr_t handle, const char* data, std::size_t size) {
  assert(size > 0);  // REQUIRES: something to write
  // One call takes less than 4 GiB.
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  DWORD written = 0;
  if (WriteFile(handle_of(handle), data, chunk, &written, nullptr) == 0) return 0;
  return written;
}

void OutputFile::truncate(std::intptr_t handle, std::int64_t size) {
  const HANDLE file = handle_of(handle);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != 0) SetEndOfFile(file);
}

}  // namespace tablejoin::platform
