// Files, temporary folders and child processes, for tests of what a user sees: files, console
// lines and exit status. On POSIX a child is started with fork and exec, on Windows with
// CreateProcessW; the functions are the same, less what Windows lacks (limits, a standard input).

#ifndef TABLEJOIN_TESTS_CHILD_PROCESS_H_
#define TABLEJOIN_TESTS_CHILD_PROCESS_H_

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tablejoin::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
#if defined(_WIN32)
    // A name that is free, by random draws: create_directory fails on one that is taken.
    std::random_device random;
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
      std::filesystem::path candidate =
          std::filesystem::temp_directory_path() / ("tablejoin-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "tablejoin-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::strerror(errno));
    path_ = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// `text` as the program writes it, to a file or to the console, on this system: on Windows each
// LF as CR LF.
inline std::string as_written(const std::string& text) {
#if defined(_WIN32)
  std::string written;
  for (const char c : text) {
    if (c == '\n') written.push_back('\r');
    written.push_back(c);
  }
  return written;
#else
  return text;
#endif
}

// `path` as the bytes of an argument: UTF-8 on Windows, where start_process() takes arguments in
// UTF-8, and the path's own bytes elsewhere.
inline std::string argument(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
#else
  return path.string();
#endif
}

struct ProcessResult {
  bool exited = false;  // the child exited, rather than being ended by a signal
  int status = -1;      // the exit status, or -1 when the child did not exit
  int signal = 0;       // the signal that ended the child, or 0
  std::string out;
  std::string err;
};

#if defined(_WIN32)

using ProcessId = HANDLE;  // the child's process handle, or null

inline std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

// `argv` as one command line that the C runtime's parsing splits back into `argv`: each argument
// quoted, a quote inside escaped, backslashes doubled where a quote follows them.
inline std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line.push_back(L' ');
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : wide(arg)) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
      backslashes = 0;
      line.push_back(c);
    }
    line.append(2 * backslashes, L'\\');
    line.push_back(L'"');
  }
  return line;
}

// An inheritable handle to `path`, created for writing, or opened for reading.
inline HANDLE inheritable(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `program` with the argument vector `argv` (argv[0] included, each in UTF-8); its
// standard input is the file `input` (NUL by default), its standard output and error the files
// "stdout" and "stderr" in `console`. finish_process() waits for it.
inline ProcessId start_process(const std::string& program, const std::vector<std::string>& argv,
                               const std::filesystem::path& console,
                               const std::string& input = "NUL") {
  const HANDLE in = inheritable(wide(input), false);
  const HANDLE out = inheritable(console / "stdout", true);
  const HANDLE err = inheritable(console / "stderr", true);
  PROCESS_INFORMATION process{};
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring line = command_line(argv);
    if (CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       nullptr, &startup, &process) != 0) {
      CloseHandle(process.hThread);
    } else {
      process.hProcess = nullptr;
    }
  }
  for (const HANDLE handle : {in, out, err}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  return process.hProcess;
}

// Waits for the child `process` that start_process() started with `console`, and collects its
// exit status and console output.
inline ProcessResult finish_process(ProcessId process, const std::filesystem::path& console) {
  ProcessResult result;
  if (process == nullptr) return result;
  DWORD code = 0;
  const bool waited = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                      GetExitCodeProcess(process, &code) != 0;
  CloseHandle(process);
  if (!waited) return result;
  result.exited = true;
  result.status = static_cast<int>(code);
  result.out = read_file(console / "stdout");
  result.err = read_file(console / "stderr");
  return result;
}

// Runs `program` with the argument vector `argv` (argv[0] included), standard input from
// `input`, and collects its exit status and console output.
inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                                 const std::string& input = "NUL") {
  const TempDir console;
  return finish_process(start_process(program, argv, console.path(), input), console.path());
}

#else

using ProcessId = pid_t;

// What a child may use; 0 is no limit. A write past the file limit fails rather than ending
// the child.
struct Limits {
  rlim_t address_space = 0;
  rlim_t file_size = 0;
};

// A program to execute and its argument vector (argv[0] included).
struct Command {
  std::string program;
  std::vector<std::string> argv;
};

// What starts `program`, built for the target, with the argument vector `argv`: itself, or under
// emulation the emulator's command line (TABLEJOIN_EMULATOR, qemu-user's), which gets the
// program's argv[0] with -0, so that the program sees `argv` all the same.
inline Command target_command(const std::string& program, const std::vector<std::string>& argv) {
#ifdef TABLEJOIN_EMULATOR
  Command command{"", {TABLEJOIN_EMULATOR}};
  command.program = command.argv.front();
  if (!argv.empty()) command.argv.insert(command.argv.end(), {"-0", argv.front()});
  command.argv.push_back(program);
  if (!argv.empty()) command.argv.insert(command.argv.end(), argv.begin() + 1, argv.end());
  return command;
#else
  return {program, argv};
#endif
}

// Starts `program`, a program of the machine that runs the tests, with the argument vector
// `argv` (argv[0] included) and `limits`; its standard input is `stdin_fd` (or /dev/null when
// -1), its standard output and error the files "stdout" and "stderr" in `console`.
// finish_process() waits for it.
inline pid_t start_host_process(const std::string& program, const std::vector<std::string>& argv,
                                const std::filesystem::path& console, int stdin_fd = -1,
                                Limits limits = {}) {
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> strings = argv;
  std::vector<char*> args;
  for (std::string& s : strings) args.push_back(s.data());
  args.push_back(nullptr);
  const std::string out = (console / "stdout").string();
  const std::string err = (console / "stderr").string();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out_fd < 0 || err_fd < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 ||
      dup2(err_fd, 2) < 0) {
    _exit(126);
  }
  if (limits.address_space != 0) {
    const rlimit limit{limits.address_space, limits.address_space};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  if (limits.file_size != 0) {
    const rlimit limit{limits.file_size, limits.file_size};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  // An ignored signal stays ignored across exec: the program's own handling is under test,
  // not that of whatever started the tests (a background job ignores SIGINT, say).
  for (const int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM}) {
    if (signal(sig, SIG_DFL) == SIG_ERR) _exit(126);
  }
  execv(program.c_str(), args.data());
  _exit(127);
}

// As start_host_process(), for a `program` built for the target (through its emulator if any).
inline pid_t start_process(const std::string& program, const std::vector<std::string>& argv,
                           const std::filesystem::path& console, int stdin_fd = -1,
                           Limits limits = {}) {
  const Command command = target_command(program, argv);
  return start_host_process(command.program, command.argv, console, stdin_fd, limits);
}

// Waits for the child `pid` that start_process() started with `console`, and collects how it
// ended and its console output.
inline ProcessResult finish_process(pid_t pid, const std::filesystem::path& console) {
  int wait_status = 0;
  ProcessResult result;
  if (pid < 0 || waitpid(pid, &wait_status, 0) != pid) return result;
  result.exited = WIFEXITED(wait_status);
  if (result.exited) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  result.out = read_file(console / "stdout");
  result.err = read_file(console / "stderr");
  return result;
}

// Runs `program` with the argument vector `argv` (argv[0] included), standard input from
// `input`, and collects its exit status and console output.
inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                                 const std::string& input = "/dev/null") {
  const TempDir console;
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {};
  const pid_t pid = start_process(program, argv, console.path(), in);
  close(in);
  return finish_process(pid, console.path());
}

#endif

// The argument vector of the built tablejoin with `args` after its name.
inline std::vector<std::string> tablejoin_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{TABLEJOIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Runs the built tablejoin with the given arguments after its name.
inline ProcessResult run_tablejoin(const std::vector<std::string>& args) {
  return run_process(TABLEJOIN_BINARY, tablejoin_argv(args));
}

}  // namespace tablejoin::testing

#endif  // TABLEJOIN_TESTS_CHILD_PROCESS_H_
