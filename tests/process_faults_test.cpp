// Faults around a run of the program as a child process, in a fresh temporary folder: an output
// path that is the input, unwritable and unreadable files, pipes and FIFOs, exhausted memory,
// a file size limit, a full file system, a reader that goes away, a stopped and a killed process.
// In-memory faults are in stream_faults_test.cpp. Windows lacks most of these (FIFOs, limits,
// signals, a tmpfs): there a locked range stands for a full disk and a named pipe for a FIFO.

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "run.h"
#include "runs.h"

namespace {

namespace fs = std::filesystem;
using tablejoin::testing::as_written;
using tablejoin::testing::finish_process;
using tablejoin::testing::kStaff;
using tablejoin::testing::output_of;
using tablejoin::testing::ProcessId;
using tablejoin::testing::ProcessResult;
using tablejoin::testing::read_file;
using tablejoin::testing::start_process;
using tablejoin::testing::tablejoin_argv;
using tablejoin::testing::TempDir;
using tablejoin::testing::write_file;

// A join of two tables of `rows` rows each without a shared label: a cross product of rows²
// rows. With a third name the product is a middle join, held in memory before anything of the
// result is written.
std::string cross_product_input(int rows, bool third) {
  std::string input = third ? "join(a, b, c)\n" : "join(a, b)\n";
  input += "a(x n)\n";
  for (int i = 0; i < rows; ++i) input.append("a").append(std::to_string(i)).append("\n");
  input += "\nb(y n)\n";
  for (int i = 0; i < rows; ++i) input.append("b").append(std::to_string(i)).append("\n");
  if (third) input += "\nc(x n, z n)\na0,z\n";
  return input;
}

class FaultsTest : public testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_ / name; }

#if defined(_WIN32)
  // Starts the program with `args` after its name; its console goes to files in the folder.
  ProcessId start(const std::vector<std::string>& args) const {
    return start_process(TABLEJOIN_BINARY, tablejoin_argv(args), dir_.path());
  }
#else
  // Starts the program with `args` after its name, its standard input `stdin_fd` (or /dev/null
  // when -1), under `limits`; its console goes to files in the folder.
  ProcessId start(const std::vector<std::string>& args, int stdin_fd = -1,
                  tablejoin::testing::Limits limits = {}) const {
    return start_process(TABLEJOIN_BINARY, tablejoin_argv(args), dir_.path(), stdin_fd, limits);
  }
#endif
  ProcessResult finish(ProcessId pid) const { return finish_process(pid, dir_.path()); }
  ProcessResult run_binary(const std::vector<std::string>& args) const {
    return finish(start(args));
  }

  TempDir dir_;
};

TEST_F(FaultsTest, OutputThatIsTheInputIsRefusedAndTheInputKept) {
  const fs::path input = path("input.txt");
  const struct {
    const char* name;
    fs::path output;
    void (*make)(const fs::path& input, const fs::path& output);
  } cases[] = {
    {"same path", input, [](const fs::path&, const fs::path&) {}},
    {"through a dot", dir_.path() / "." / "input.txt", [](const fs::path&, const fs::path&) {}},
    {"hard link", path("hard.txt"),
     [](const fs::path& i, const fs::path& o) { fs::create_hard_link(i, o); }},
#if !defined(_WIN32)  // a symbolic link takes a privilege that a Windows user seldom has
    {"symbolic link", path("soft.txt"),
     [](const fs::path& i, const fs::path& o) { fs::create_symlink(i, o); }},
#endif
  };
  write_file(input, kStaff);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(input, c.output);
    const ProcessResult outcome = run_binary({input.string(), c.output.string()});
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, as_written("ERROR: output file is the input file\n"));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(read_file(input), kStaff);
  }
}

TEST_F(FaultsTest, FullDeviceAsOutputIsAWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  write_file(path("input.txt"), kStaff);
  const ProcessResult outcome = run_binary({path("input.txt").string(), "/dev/full"});
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, as_written("ERROR: can not write output file\n"));
}

TEST_F(FaultsTest, FolderAsInputCanNotBeOpenedAndNoOutputIsMade) {
  fs::create_directory(path("folder"));
  const ProcessResult outcome = run_binary({path("folder").string(), path("output.txt").string()});
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, as_written("ERROR: can not open input file\n"));
  EXPECT_FALSE(fs::exists(path("output.txt")));
}

// The longest prefix of `text` that ends a line and is at most `size` bytes long.
std::string whole_lines(const std::string& text, std::size_t size) {
  const std::size_t end = size == 0 ? std::string::npos : text.rfind('\n', size - 1);
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// More than a pipe's buffer, so that the program reads while the writer still writes.
std::string long_input() {
  std::string input = kStaff + "\nmany(id num, note text)\n";
  for (int i = 0; i < 20000; ++i)
    input += std::to_string(i % 3) + ",note " + std::to_string(i) + "\n";
  return input;
}

// A long echo (a table of 20 000 rows) followed by a result of 160 000 lines.
std::string long_echo_and_result() { return cross_product_input(400, false) + long_input(); }

// How much of the output of `input` a reader takes before it goes away.
struct ReaderCase {
  const char* name;
  std::size_t keep;
};
std::vector<ReaderCase> reader_cases(const std::string& input) {
  return {{"in the echo", 100}, {"in the result", input.size() + 100000}};
}

#if !defined(_WIN32)
// The tests from here to the #endif need what Windows lacks: pipes and FIFOs by path, a proc
// file system, resource limits, POSIX signals and a tmpfs.
using tablejoin::testing::Command;
using tablejoin::testing::LimitedSink;
using tablejoin::testing::start_host_process;
using tablejoin::testing::target_command;

// The sanitizers that reserve far more address space than any limit that would bite here.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerReservesAddressSpace = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerReservesAddressSpace = true;
#else
constexpr bool kSanitizerReservesAddressSpace = false;
#endif
#else
constexpr bool kSanitizerReservesAddressSpace = false;
#endif

// qemu-user ignores an emulated program's address space limit, which would bind the emulator's
// own memory: the tests' limit never reaches the program they start.
#ifdef TABLEJOIN_EMULATOR
constexpr bool kEmulatorDropsAddressSpaceLimits = true;
#else
constexpr bool kEmulatorDropsAddressSpaceLimits = false;
#endif

// Makes a pipe whose ends a started program does not inherit (pipe2 is not on every POSIX
// system, and the tests start their children from one thread).
bool make_pipe(int (&fds)[2]) {
  return pipe(fds) == 0 && fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
}

// Writes all of `text` to `fd` and closes it.
void feed(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

TEST_F(FaultsTest, StandardInputPipeReadsLikeAFile) {
  const std::string input = long_input();
  int fds[2];
  ASSERT_TRUE(make_pipe(fds));  // the program must hold no write end
  const ProcessId pid = start({"/dev/stdin", path("output.txt").string()}, fds[0]);
  close(fds[0]);
  feed(fds[1], input);
  const ProcessResult outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(read_file(path("output.txt")) == output_of(input));
}

TEST_F(FaultsTest, FifoReadsLikeAFile) {
  const std::string input = long_input();
  const fs::path fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const ProcessId pid = start({fifo.string(), path("output.txt").string()});
  // Opening without blocking fails until the program has opened its end; give up after 10 s
  // rather than hang if it never does.
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
    fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) {
    kill(pid, SIGKILL);
    finish(pid);
  }
  ASSERT_GE(fd, 0) << "the program never opened the FIFO";
  ASSERT_EQ(fcntl(fd, F_SETFL, 0), 0);
  feed(fd, input);
  const ProcessResult outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(read_file(path("output.txt")) == output_of(input));
}

TEST_F(FaultsTest, LinesFromAPipeAreEchoedWhileItIsQuiet) {
  // The writer stops without closing: every line read so far must be in the output while the
  // run waits for more. `input` ends with a line feed, so its whole echo is the input itself.
  const std::string input = long_input();
  int fds[2];
  ASSERT_TRUE(make_pipe(fds));
  const ProcessId pid = start({"/dev/stdin", path("output.txt").string()}, fds[0]);
  close(fds[0]);
  feed(fcntl(fds[1], F_DUPFD_CLOEXEC, 0), input);  // closes only the copy: the pipe stays open
  std::string written;
  for (int tries = 0; written != input && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    written = read_file(path("output.txt"));
  }
  EXPECT_TRUE(written == input) << written.size() << " of " << input.size() << " bytes echoed";
  close(fds[1]);
  const ProcessResult outcome = finish(pid);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(read_file(path("output.txt")) == output_of(input));
}

TEST_F(FaultsTest, AFileThatTellsNoSizeIsReadToItsEnd) {
  // A file of the proc file system is a regular file whose size reads as 0, whatever it holds:
  // /proc/self/environ holds the environment the program started with, each entry ended by a
  // NUL. Started with one entry of more than 64 KiB, the program must read all of it.
  if (!fs::exists("/proc/self/environ") || !fs::exists("/usr/bin/env")) {
    GTEST_SKIP() << "no /proc/self/environ or /usr/bin/env here";
  }
  std::string entry = "T=x\njoin(t)\nt(n num)\n";
  for (int i = 0; i < 20000; ++i) entry.append(std::to_string(i)).append("\n");
  const std::string output = path("output.txt").string();
  const Command program =
      target_command(TABLEJOIN_BINARY, tablejoin_argv({"/proc/self/environ", output}));
  std::vector<std::string> argv{"env", "-i", entry, program.program};
  argv.insert(argv.end(), program.argv.begin() + 1, program.argv.end());
  const ProcessId pid = start_host_process("/usr/bin/env", argv, dir_.path());
  const ProcessResult outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  const std::string expected = output_of(entry + '\0');
  const std::string written = read_file(output);
  EXPECT_TRUE(written == expected) << written.size() << " of " << expected.size() << " bytes";
}

TEST_F(FaultsTest, AFileThatFailsToReadIsAReadError) {
  // A process's own memory opens for reading, and a read at offset 0, which no mapping holds,
  // fails with EIO: the system's error, not the end of the input.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  const ProcessId pid = start({"/proc/self/mem", path("output.txt").string()});
  const ProcessResult outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ERROR: can not read input file\n");
  EXPECT_EQ(read_file(path("output.txt")), "");
}

TEST_F(FaultsTest, ExhaustedMemoryIsReportedAndTheEchoKept) {
  if (kSanitizerReservesAddressSpace) {
    GTEST_SKIP() << "address space limits do not apply under ASan or TSan";
  }
  if (kEmulatorDropsAddressSpaceLimits) {
    GTEST_SKIP() << "qemu-user drops the address space limit that exhausts the memory";
  }
  // A listed table of 320 MiB does not fit in 256 MiB: the run fails while reading it, and
  // the output holds the echo of whole lines read before.
  std::string input = "join(big)\nbig(c text)\n";
  const std::string row(std::size_t{1} << 20, 'x');
  for (int i = 0; i < 320; ++i) input.append(row).append("\n");
  write_file(path("input.txt"), input);
  const ProcessId pid = start({path("input.txt").string(), path("output.txt").string()}, -1,
                              {.address_space = rlim_t{256} << 20});
  const ProcessResult outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ERROR: out of memory\n");
  const std::string written = read_file(path("output.txt"));
  ASSERT_GT(written.size(), 100U);
  EXPECT_EQ(written.back(), '\n');
  EXPECT_TRUE(input.starts_with(written)) << written.size() << " bytes written";
}

TEST_F(FaultsTest, AWriteFailingAtTheEndOfTheEchoIsReportedBeforeAnyJoinIsMade) {
  if (kSanitizerReservesAddressSpace) {
    GTEST_SKIP() << "address space limits do not apply under ASan or TSan";
  }
  // The output file can hold the echo of the input's lines but not the empty line after them:
  // the run stops at that failed write and reports it, whatever the joins after it need.
  const std::string input = cross_product_input(4000, true);
  write_file(path("input.txt"), input);
  const ProcessId pid = start({path("input.txt").string(), path("output.txt").string()}, -1,
                              {.address_space = rlim_t{256} << 20, .file_size = input.size()});
  const ProcessResult outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ERROR: can not write output file\n");
  EXPECT_TRUE(read_file(path("output.txt")) == input);
}

TEST_F(FaultsTest, KilledRunLeavesAPrefixOfTheOutput) {
  // 9 million result lines, each flushed on its own: seconds of writing, and the signal comes
  // once the result has begun, whatever the load on the machine.
  const std::string input = cross_product_input(3000, false);
  write_file(path("input.txt"), input);
  for (const int sig : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove(path("output.txt"));
    const ProcessId pid = start({path("input.txt").string(), path("output.txt").string()});
    // The size of the output so far; 0 while the file is not there yet.
    const auto written_size = [&] {
      std::error_code error;
      const std::uintmax_t size = fs::file_size(path("output.txt"), error);
      return error ? 0 : size;
    };
    for (int tries = 0; tries < 2000 && written_size() < input.size() + 10000; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(kill(pid, sig), 0);
    const ProcessResult outcome = finish(pid);
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, sig);

    const std::string written = read_file(path("output.txt"));
    ASSERT_GT(written.size(), input.size() + 1);
    // Every line is written whole, but a fatal signal may stop the system inside a write at a
    // page boundary of the file, so the last line can be cut short: the file must be exactly
    // the start of the run's output, which the same run in memory, stopped as far on, gives.
    LimitedSink sink(written.size());
    std::ostream out(&sink);
    tablejoin::StreamLineWriter out_lines(out);
    std::istringstream in(input);
    EXPECT_EQ(tablejoin::run(in, out_lines), tablejoin::RunStatus::write_error);
    EXPECT_TRUE(sink.text() == written);
  }
}

TEST_F(FaultsTest, AFileSizeLimitReachedMidLineLeavesOnlyWholeLines) {
  // The system writes a line up to the limit and refuses the rest (EFBIG): the program must
  // take the part back rather than leave half a line.
  const std::string input = long_echo_and_result();
  const std::string expected = output_of(input);
  const std::size_t line_end = expected.find('\n', 5000) + 1;
  const struct {
    const char* name;
    std::size_t limit;
  } cases[] = {
      {"in the echo", line_end - 3},
      {"at the end of a line", line_end},
      {"in the result", expected.find('\n', input.size() + 300000) - 2},
  };
  write_file(path("input.txt"), input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessId pid = start({path("input.txt").string(), path("output.txt").string()}, -1,
                                {.file_size = c.limit});
    const ProcessResult outcome = finish(pid);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "ERROR: can not write output file\n");
    const std::string written = read_file(path("output.txt"));
    EXPECT_TRUE(written == whole_lines(expected, c.limit))
        << written.size() << " bytes written, limit " << c.limit;
  }
}

#if defined(__linux__)  // a tmpfs of a given size, mounted by the test: Linux's alone
TEST_F(FaultsTest, AFullFileSystemLeavesOnlyWholeLines) {
  const fs::path disk = path("disk");
  fs::create_directory(disk);
  const std::string input = long_echo_and_result();
  const std::string expected = output_of(input);
  write_file(path("input.txt"), input);
  // Small enough to fill during the echo, and during the result.
  for (const char* size : {"size=64k", "size=1m"}) {
    SCOPED_TRACE(size);
    if (mount("tablejoin-test", disk.c_str(), "tmpfs", 0, size) != 0) {
      GTEST_SKIP() << "can not mount a tmpfs here: " << std::strerror(errno);
    }
    const ProcessResult outcome =
        run_binary({path("input.txt").string(), (disk / "out.txt").string()});
    const std::string written = read_file(disk / "out.txt");
    umount2(disk.c_str(), MNT_DETACH);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "ERROR: can not write output file\n");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    EXPECT_TRUE(expected.starts_with(written)) << written.size() << " bytes written";
  }
}
#endif  // defined(__linux__)

TEST_F(FaultsTest, AReaderThatGoesAwayIsAWriteError) {
  // The output is a FIFO whose reader takes `keep` bytes and closes it: the next write fails
  // with EPIPE, which must be reported like any failed write, not end the program silently.
  const std::string input = long_echo_and_result();
  const std::string expected = output_of(input);
  const std::vector<ReaderCase> cases = reader_cases(input);
  write_file(path("input.txt"), input);
  const fs::path fifo = path("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened without waiting for the writer, and not inherited by it; reads give nothing
    // until the program has opened its end.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const ProcessId pid = start({path("input.txt").string(), fifo.string()});
    std::string got(c.keep, '\0');
    std::size_t done = 0;
    for (int idle = 0; done < c.keep && idle < 10000;) {
      const ssize_t n = read(fd, got.data() + done, c.keep - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        ++idle;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    close(fd);
    const ProcessResult outcome = finish(pid);
    EXPECT_EQ(done, c.keep);
    EXPECT_TRUE(expected.starts_with(got));
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "ERROR: can not write output file\n");
  }
}

#if defined(__linux__)  // a pipe's capacity, and a stop that cuts a write to a pipe short
TEST_F(FaultsTest, AWriteCutShortByAStopIsCarriedOn) {
  // The first line fills the FIFO and its write waits for room. A stop and a continue end that
  // write with what the FIFO took: the program must write the rest of the line after it.
  const std::string input = std::string(std::size_t{1} << 20, 'x') + "\n" + kStaff;
  write_file(path("input.txt"), input);
  const fs::path fifo = path("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0) << std::strerror(errno);
  const ProcessId pid = start({path("input.txt").string(), fifo.string()});
  int held = 0;
  for (int tries = 0; held < capacity && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ioctl(fd, FIONREAD, &held), 0) << std::strerror(errno);
  }
  EXPECT_EQ(held, capacity) << "the FIFO never filled";
  int wait_status = 0;
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_EQ(waitpid(pid, &wait_status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(wait_status));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  std::string got;
  char buffer[1 << 16];
  for (int idle = 0; idle < 10000;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;  // the program has closed its end
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    } else {
      ++idle;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  close(fd);
  const ProcessResult outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(got == output_of(input)) << got.size() << " bytes read";
}
#endif  // defined(__linux__)

#endif  // !defined(_WIN32)

#if defined(_WIN32)
// Locks bytes of the file at `path`, from `offset` to the end of any size it may reach, through a
// handle of its own, for as long as it lives: a write by another handle that reaches them fails
// with ERROR_LOCK_VIOLATION.
class LockedFrom {
 public:
  LockedFrom(const fs::path& path, std::size_t offset)
      : file_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    overlapped_.Offset = static_cast<DWORD>(offset);
    overlapped_.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    locked_ = file_ != INVALID_HANDLE_VALUE &&
              LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0,
                         kLengthHigh, &overlapped_) != 0;
  }
  ~LockedFrom() {
    if (locked_) UnlockFileEx(file_, 0, 0, kLengthHigh, &overlapped_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  LockedFrom(const LockedFrom&) = delete;
  LockedFrom& operator=(const LockedFrom&) = delete;
  bool locked() const { return locked_; }

 private:
  static constexpr DWORD kLengthHigh = DWORD{1} << 28;  // 2^60 bytes: past any size, no overflow

  HANDLE file_;
  OVERLAPPED overlapped_{};
  bool locked_ = false;
};

// Wine, which runs Windows programs on Linux, keeps byte-range locks without holding writes to
// them.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(FaultsTest, AWriteRefusedMidLineLeavesOnlyWholeLines) {
  // The system refuses a write that reaches the locked bytes, as it would on a full disk: the
  // program must take back any part of the line it wrote rather than leave half a line.
  if (under_wine()) GTEST_SKIP() << "Wine does not refuse a write to locked bytes";
  const std::string input = long_echo_and_result();
  const std::string expected = as_written(output_of(input));
  const std::size_t line_end = expected.find('\n', 5000) + 1;
  const struct {
    const char* name;
    std::size_t offset;
  } cases[] = {
      {"in the echo", line_end - 3},
      {"at the end of a line", line_end},
      {"in the result", expected.find('\n', expected.size() / 2) - 2},
  };
  write_file(path("input.txt"), input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("output.txt"));
    std::string written;
    ProcessResult outcome;
    {
      const LockedFrom lock(path("output.txt"), c.offset);
      ASSERT_TRUE(lock.locked()) << GetLastError();
      outcome = run_binary({path("input.txt").string(), path("output.txt").string()});
    }
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, as_written("ERROR: can not write output file\n"));
    written = read_file(path("output.txt"));
    EXPECT_TRUE(written == whole_lines(expected, c.offset))
        << written.size() << " bytes written, locked from " << c.offset;
  }
}

TEST_F(FaultsTest, AFullVolumeLeavesOnlyWholeLines) {
  // A test can not make a small volume on Windows: TABLEJOIN_TEST_SMALL_VOLUME names a folder on
  // one with less room than the output needs (a 64 KiB or a 1 MiB RAM disk, say).
  const char* const volume = std::getenv("TABLEJOIN_TEST_SMALL_VOLUME");
  if (volume == nullptr) GTEST_SKIP() << "TABLEJOIN_TEST_SMALL_VOLUME names no small volume";
  const std::string input = long_echo_and_result();
  const std::string expected = as_written(output_of(input));
  write_file(path("input.txt"), input);
  const fs::path output = fs::path(volume) / (dir_.path().filename().string() + ".txt");
  const ProcessResult outcome = run_binary({path("input.txt").string(), output.string()});
  const std::string written = read_file(output);
  fs::remove(output);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, as_written("ERROR: can not write output file\n"));
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(written.ends_with("\r\n"));
  EXPECT_TRUE(expected.starts_with(written)) << written.size() << " bytes written";
}

TEST_F(FaultsTest, AReaderThatGoesAwayIsAWriteError) {
  // The output is a named pipe whose reader takes `keep` bytes and closes it: the next write
  // fails (ERROR_NO_DATA), which must be reported like any failed write.
  const std::string input = long_echo_and_result();
  const std::string expected = as_written(output_of(input));
  const std::vector<ReaderCase> cases = reader_cases(input);
  write_file(path("input.txt"), input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name =
        R"(\\.\pipe\)" + dir_.path().filename().string() + "-" + std::to_string(c.keep);
    // Without waiting, so that neither a program that never opens it nor one that stops
    // writing can hang the test: reads give nothing until the program has written.
    const HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 0,
                                         1 << 16, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    const ProcessId pid = start({path("input.txt").string(), name});
    std::string got(c.keep, '\0');
    std::size_t done = 0;
    for (int idle = 0; done < c.keep && idle < 10000;) {
      DWORD n = 0;
      const auto want = static_cast<DWORD>(c.keep - done);
      if (ReadFile(pipe, got.data() + done, want, &n, nullptr) != 0 && n > 0) {
        done += n;
      } else {
        ConnectNamedPipe(pipe, nullptr);  // in no-wait mode, only tells whether it is connected
        ++idle;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    CloseHandle(pipe);
    const ProcessResult outcome = finish(pid);
    EXPECT_EQ(done, c.keep);
    EXPECT_TRUE(expected.starts_with(got));
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, as_written("ERROR: can not write output file\n"));
  }
}
#endif  // defined(_WIN32)

}  // namespace
