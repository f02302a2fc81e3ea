// Files, temporary folders and child processes, for tests of what a user sees: files, console
// lines and exit status.

#ifndef TABLEJOIN_TESTS_PROCESS_H_
#define TABLEJOIN_TESTS_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    std::string pattern = (std::filesystem::temp_directory_path() / "tablejoin-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::strerror(errno));
    path_ = pattern;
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

// What a child may use; 0 is no limit. A write past the file limit fails rather than ending
// the child.
struct Limits {
  rlim_t address_space = 0;
  rlim_t file_size = 0;
};

struct ProcessResult {
  bool exited = false;  // the child exited, rather than being ended by a signal
  int status = -1;      // the exit status, or -1 when the child did not exit
  int signal = 0;       // the signal that ended the child, or 0
  std::string out;
  std::string err;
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

// The argument vector of the built tablejoin with `args` after its name.
inline std::vector<std::string> tablejoin_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{TABLEJOIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Runs the built tablejoin with the given arguments after its name.
inline ProcessResult run_tablejoin(const std::vector<std::string>& args,
                                   const std::string& input = "/dev/null") {
  return run_process(TABLEJOIN_BINARY, tablejoin_argv(args), input);
}

}  // namespace tablejoin::testing

#endif  // TABLEJOIN_TESTS_PROCESS_H_
