// Faults around a run: an output path that is the input, unwritable and unreadable files, pipes,
// failing reads, no argument vector, exhausted memory and a killed process. The process-level
// cases run the built program in a child process, in a fresh temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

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

const std::string kStaff =
    "tables\njoin(staff, offices)\nstaff(id num, office num)\n1,10\n2,20\n\n"
    "offices(office num, city text)\n10,Oslo\n";

// What one in-memory run writes for `input`.
std::string expected_output(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(tablejoin::run(in, out), tablejoin::RunStatus::ok);
  return out.str();
}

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

struct Outcome {
  bool exited = false;
  int status = -1;  // the exit status, or the signal that ended the child
  std::string out;
  std::string err;
};

class FaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string folder = (fs::temp_directory_path() / "tablejoin-faults-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr) << std::strerror(errno);
    dir_ = folder;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  static void write_file(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Starts the program with `args` after its name; its standard input is `stdin_fd` (or
  // /dev/null when -1), its address space is limited to `address_limit` bytes and the files it
  // writes to `file_limit` bytes, each when not 0. A write past the file limit fails.
  pid_t start(const std::vector<std::string>& args, int stdin_fd = -1, rlim_t address_limit = 0,
              rlim_t file_limit = 0) const {
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> strings{TABLEJOIN_BINARY};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string out = path("stdout").string();
    const std::string err = path("stderr").string();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out_fd < 0 || err_fd < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 ||
        dup2(err_fd, 2) < 0) {
      _exit(126);
    }
    if (address_limit != 0) {
      const rlimit limit{address_limit, address_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (file_limit != 0) {
      const rlimit limit{file_limit, file_limit};
      if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // An ignored signal stays ignored across exec: the program's own handling is under test,
    // not that of whatever started the tests (a background job ignores SIGINT, say).
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM}) {
      if (signal(sig, SIG_DFL) == SIG_ERR) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }

  Outcome finish(pid_t pid) const {
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    Outcome outcome;
    outcome.exited = WIFEXITED(wait_status);
    outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
    outcome.out = read_file(path("stdout"));
    outcome.err = read_file(path("stderr"));
    return outcome;
  }

  Outcome run_binary(const std::vector<std::string>& args) const { return finish(start(args)); }

  fs::path dir_;
};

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

TEST_F(FaultsTest, OutputThatIsTheInputIsRefusedAndTheInputKept) {
  const fs::path input = path("input.txt");
  const struct {
    const char* name;
    fs::path output;
    void (*make)(const fs::path& input, const fs::path& output);
  } cases[] = {
      {"same path", input, [](const fs::path&, const fs::path&) {}},
      {"through a dot", dir_ / "." / "input.txt", [](const fs::path&, const fs::path&) {}},
      {"hard link", path("hard.txt"),
       [](const fs::path& i, const fs::path& o) { fs::create_hard_link(i, o); }},
      {"symbolic link", path("soft.txt"),
       [](const fs::path& i, const fs::path& o) { fs::create_symlink(i, o); }},
  };
  write_file(input, kStaff);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(input, c.output);
    const Outcome outcome = run_binary({input.string(), c.output.string()});
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "ERROR: output file is the input file\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(read_file(input), kStaff);
  }
}

TEST_F(FaultsTest, FullDeviceAsOutputIsAWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  write_file(path("input.txt"), kStaff);
  const Outcome outcome = run_binary({path("input.txt").string(), "/dev/full"});
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ERROR: can not write output file\n");
}

TEST_F(FaultsTest, FolderAsInputCanNotBeOpenedAndNoOutputIsMade) {
  fs::create_directory(path("folder"));
  const Outcome outcome = run_binary({path("folder").string(), path("output.txt").string()});
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ERROR: can not open input file\n");
  EXPECT_FALSE(fs::exists(path("output.txt")));
}

// More than a pipe's buffer, so that the program reads while the writer still writes.
std::string long_input() {
  std::string input = kStaff + "\nmany(id num, note text)\n";
  for (int i = 0; i < 20000; ++i)
    input += std::to_string(i % 3) + ",note " + std::to_string(i) + "\n";
  return input;
}

TEST_F(FaultsTest, StandardInputPipeReadsLikeAFile) {
  const std::string input = long_input();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the program must hold no write end
  const pid_t pid = start({"/dev/stdin", path("output.txt").string()}, fds[0]);
  close(fds[0]);
  feed(fds[1], input);
  const Outcome outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(read_file(path("output.txt")) == expected_output(input));
}

TEST_F(FaultsTest, FifoReadsLikeAFile) {
  const std::string input = long_input();
  const fs::path fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const pid_t pid = start({fifo.string(), path("output.txt").string()});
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
  const Outcome outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(read_file(path("output.txt")) == expected_output(input));
}

TEST_F(FaultsTest, LinesFromAPipeAreEchoedWhileItIsQuiet) {
  // The writer stops without closing: every line read so far must be in the output while the
  // run waits for more. `input` ends with a line feed, so its whole echo is the input itself.
  const std::string input = long_input();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = start({"/dev/stdin", path("output.txt").string()}, fds[0]);
  close(fds[0]);
  feed(fcntl(fds[1], F_DUPFD_CLOEXEC, 0), input);  // closes only the copy: the pipe stays open
  std::string written;
  for (int tries = 0; written != input && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    written = read_file(path("output.txt"));
  }
  EXPECT_TRUE(written == input) << written.size() << " of " << input.size() << " bytes echoed";
  close(fds[1]);
  const Outcome outcome = finish(pid);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(read_file(path("output.txt")) == expected_output(input));
}

// Serves `text` a few bytes at a time and throws once `limit` bytes have been served.
class FailingBuf : public std::streambuf {
 public:
  FailingBuf(std::string text, std::size_t limit) : text_(std::move(text)), limit_(limit) {}

 protected:
  int_type underflow() override {
    if (served_ >= limit_) throw std::runtime_error("device gone");
    const std::size_t n = std::min<std::size_t>({5, limit_ - served_, text_.size() - served_});
    if (n == 0) return traits_type::eof();
    char* begin = text_.data() + served_;
    setg(begin, begin, begin + n);
    served_ += n;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string text_;
  std::size_t limit_;
  std::size_t served_ = 0;
};

TEST(FaultsInMemoryTest, ReadErrorKeepsTheEchoOfTheWholeLinesRead) {
  // The join line is already in its rebuilt form, so the echo of a line is the line itself.
  const std::string input = kStaff + "\n";
  const std::size_t after_header = input.find("1,10");
  for (const std::size_t limit : {std::size_t{0}, after_header, after_header + 2}) {
    SCOPED_TRACE(limit);
    FailingBuf buf(input, limit);
    std::istream in(&buf);
    std::ostringstream out;
    EXPECT_EQ(tablejoin::run(in, out), tablejoin::RunStatus::read_error);
    // Only the lines whose LF came before the failure; no result is written.
    const std::size_t last_lf = limit == 0 ? std::string::npos : input.rfind('\n', limit - 1);
    EXPECT_EQ(out.str(), last_lf == std::string::npos ? "" : input.substr(0, last_lf + 1));
  }
}

// An input of `rows` rows that each make a line of about 40 bytes, after the staff tables.
std::string many_rows_input(int rows) {
  std::string input = kStaff + "\nmore(a num, b text)\n";
  for (int i = 0; i < rows; ++i) input += std::to_string(i) + ",a cell of some thirty bytes\n";
  return input;
}

TEST(FaultsInMemoryTest, ReadErrorDeepInALongInputKeepsTheWholeEcho) {
  // Megabytes past the join line, on one thread and on two, where the echo trails the reading.
  const std::string input = many_rows_input(100000);
  for (const auto threading : {tablejoin::Threading::single, tablejoin::Threading::pipelined,
                               tablejoin::Threading::read_ahead}) {
    for (const std::size_t limit : {input.size() / 3, input.size() - 7}) {
      SCOPED_TRACE(limit);
      FailingBuf buf(input, limit);
      std::istream in(&buf);
      std::ostringstream out;
      EXPECT_EQ(tablejoin::run(in, out, threading), tablejoin::RunStatus::read_error);
      EXPECT_TRUE(out.str() == input.substr(0, input.rfind('\n', limit - 1) + 1));
    }
  }
}

TEST(FaultsInMemoryTest, AnExceptionWhileReadingLeavesTheEchoOfTheLinesBeforeIt) {
  // A stream that throws on a failed read lets the buffer's own exception out of the run.
  const std::string input = many_rows_input(100000);
  for (const auto threading : {tablejoin::Threading::single, tablejoin::Threading::pipelined,
                               tablejoin::Threading::read_ahead}) {
    const std::size_t limit = input.size() / 2;
    FailingBuf buf(input, limit);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    std::ostringstream out;
    EXPECT_THROW(tablejoin::run(in, out, threading), std::runtime_error);
    EXPECT_TRUE(out.str() == input.substr(0, input.rfind('\n', limit - 1) + 1));
  }
}

// Keeps what is written to it, except that its `fail_at`th write throws std::bad_alloc, once,
// before taking anything: a buffer that runs out of memory and then has room again.
class ThrowingOnceBuf : public std::streambuf {
 public:
  explicit ThrowingOnceBuf(int fail_at) : fail_at_(fail_at) {}
  const std::string& text() const { return text_; }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (++writes_ == fail_at_) throw std::bad_alloc();
    text_.append(text, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fail_at_;
  int writes_ = 0;
  std::string text_;
};

TEST(FaultsInMemoryTest, AnExceptionWhileWritingTheEchoLeavesItInOrder) {
  // Megabytes past the join line, so that on two threads the write that throws comes while the
  // run is still reading. Whatever follows, no line may be written twice or out of its place.
  const std::string input = many_rows_input(100000);
  const std::size_t lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
  for (const auto threading : {tablejoin::Threading::single, tablejoin::Threading::pipelined,
                               tablejoin::Threading::read_ahead}) {
    for (const int fail_at : {40000, 70000}) {
      SCOPED_TRACE(fail_at);
      ThrowingOnceBuf buf(fail_at);
      std::ostream out(&buf);
      std::istringstream in(input);
      EXPECT_THROW(tablejoin::run(in, out, threading), std::bad_alloc);
      const std::string& written = buf.text();
      ASSERT_LT(static_cast<std::size_t>(fail_at), lines);
      EXPECT_GE(std::count(written.begin(), written.end(), '\n'), fail_at - 1);
      EXPECT_TRUE(input.starts_with(written) && written.ends_with('\n'));
    }
  }
}

// Serves `text` one line at a time and, each time the run asks for the line after the
// `every`th, notes how many lines `out` holds: what a run stopped there would leave behind.
class WatchingBuf : public std::streambuf {
 public:
  WatchingBuf(std::string text, const std::ostringstream& out, int every)
      : text_(std::move(text)), out_(out), every_(every) {}
  // For each watched moment: the lines read before it, and the lines written by then.
  std::vector<std::pair<long, long>> seen;

 protected:
  int_type underflow() override {
    if (served_ == text_.size()) return traits_type::eof();
    if (lines_ > 0 && lines_ % every_ == 0) {
      const std::string written = out_.str();
      seen.emplace_back(lines_, std::count(written.begin(), written.end(), '\n'));
    }
    const std::size_t end = text_.find('\n', served_) + 1;
    char* begin = text_.data() + served_;
    setg(begin, begin, text_.data() + end);
    served_ = end;
    ++lines_;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string text_;
  const std::ostringstream& out_;
  int every_;
  std::size_t served_ = 0;
  long lines_ = 0;
};

TEST(FaultsInMemoryTest, TheEchoHoldsEveryLineReadWheneverTheRunWaitsForMore) {
  // A run stopped while it waits for input, a pipe that has gone quiet say, leaves the echo of
  // every line read before; only the line being read may be missing. (Reading ahead trades
  // this away, and is only for regular files.)
  const std::string input = many_rows_input(60000);
  for (const auto threading : {tablejoin::Threading::single, tablejoin::Threading::pipelined}) {
    std::ostringstream out;
    WatchingBuf buf(input, out, 7919);
    std::istream in(&buf);
    EXPECT_EQ(tablejoin::run(in, out, threading), tablejoin::RunStatus::ok);
    ASSERT_GE(buf.seen.size(), 5u);
    for (const auto& [read, written] : buf.seen) EXPECT_GE(written, read) << read;
  }
}

TEST(FaultsInMemoryTest, NoArgumentVectorGivesUsageWithAnEmptyName) {
  const char* const argv[] = {nullptr};
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(tablejoin::run_command_line(0, argv, out, err), 1);
  EXPECT_EQ(err.str(), "ERROR: invalid number of parameters\n");
  EXPECT_EQ(out.str(), "example:\n\t input.txt output.txt\n");
}

TEST_F(FaultsTest, ExhaustedMemoryIsReportedAndTheEchoKept) {
  if (kSanitizerReservesAddressSpace) {
    GTEST_SKIP() << "address space limits do not apply under ASan or TSan";
  }
  // The middle join of 4000 x 4000 rows needs several hundred MiB; allow 256 MiB.
  const std::string input = cross_product_input(4000, true);
  write_file(path("input.txt"), input);
  const pid_t pid =
      start({path("input.txt").string(), path("output.txt").string()}, -1, rlim_t{256} << 20);
  const Outcome outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ERROR: out of memory\n");
  // The whole echo, the final empty line included, and nothing of the result.
  EXPECT_TRUE(read_file(path("output.txt")) == input + "\n");
}

TEST_F(FaultsTest, AWriteFailingAtTheEndOfTheEchoIsReportedBeforeAnyJoinIsMade) {
  if (kSanitizerReservesAddressSpace) {
    GTEST_SKIP() << "address space limits do not apply under ASan or TSan";
  }
  // The output file can hold the echo of the input's lines but not the empty line after them,
  // and the middle join, which needs several hundred MiB, would not fit in 256 MiB: the run
  // stops at the failed write, and no join is begun after it.
  const std::string input = cross_product_input(4000, true);
  write_file(path("input.txt"), input);
  const pid_t pid = start({path("input.txt").string(), path("output.txt").string()}, -1,
                          rlim_t{256} << 20, input.size());
  const Outcome outcome = finish(pid);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ERROR: can not write output file\n");
  EXPECT_TRUE(read_file(path("output.txt")) == input);
}

// Keeps the first `capacity` bytes written to it and fails every write after them.
class BoundedSink : public std::streambuf {
 public:
  explicit BoundedSink(std::size_t capacity) : capacity_(capacity) {}
  const std::string& text() const { return text_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()) || text_.size() >= capacity_) {
      return traits_type::eof();
    }
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::size_t capacity_;
  std::string text_;
};

TEST_F(FaultsTest, KilledRunLeavesALineCompletePrefixOfTheOutput) {
  // 9 million result lines, each flushed on its own: far longer than the 0.3 s it gets.
  const std::string input = cross_product_input(3000, false);
  write_file(path("input.txt"), input);
  for (const int sig : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = start({path("input.txt").string(), path("output.txt").string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(pid, sig), 0);
    const Outcome outcome = finish(pid);
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.status, sig);

    const std::string written = read_file(path("output.txt"));
    // Reading takes milliseconds, so the signal comes while the result is being written.
    ASSERT_GT(written.size(), input.size() + 1);
    EXPECT_EQ(written.back(), '\n');
    // The same run in memory, stopped once it has written as much.
    BoundedSink sink(written.size());
    std::ostream out(&sink);
    std::istringstream in(input);
    EXPECT_EQ(tablejoin::run(in, out), tablejoin::RunStatus::write_error);
    EXPECT_TRUE(sink.text() == written);
  }
}

// The longest prefix of `text` that ends a line and is at most `size` bytes long.
std::string whole_lines(const std::string& text, std::size_t size) {
  const std::size_t end = size == 0 ? std::string::npos : text.rfind('\n', size - 1);
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// A long echo (a table of 20 000 rows) followed by a result of 160 000 lines.
std::string long_echo_and_result() { return cross_product_input(400, false) + long_input(); }

TEST_F(FaultsTest, AFileSizeLimitReachedMidLineLeavesOnlyWholeLines) {
  // The system writes a line up to the limit and refuses the rest (EFBIG): the program must
  // take the part back rather than leave half a line.
  const std::string input = long_echo_and_result();
  const std::string expected = expected_output(input);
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
    const pid_t pid =
        start({path("input.txt").string(), path("output.txt").string()}, -1, 0, c.limit);
    const Outcome outcome = finish(pid);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "ERROR: can not write output file\n");
    const std::string written = read_file(path("output.txt"));
    EXPECT_TRUE(written == whole_lines(expected, c.limit))
        << written.size() << " bytes written, limit " << c.limit;
  }
}

TEST_F(FaultsTest, AFullFileSystemLeavesOnlyWholeLines) {
  const fs::path disk = path("disk");
  fs::create_directory(disk);
  const std::string input = long_echo_and_result();
  const std::string expected = expected_output(input);
  write_file(path("input.txt"), input);
  // Small enough to fill during the echo, and during the result.
  for (const char* size : {"size=64k", "size=1m"}) {
    SCOPED_TRACE(size);
    if (mount("tablejoin-test", disk.c_str(), "tmpfs", 0, size) != 0) {
      GTEST_SKIP() << "can not mount a tmpfs here: " << std::strerror(errno);
    }
    const Outcome outcome = run_binary({path("input.txt").string(), (disk / "out.txt").string()});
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

TEST_F(FaultsTest, AReaderThatGoesAwayIsAWriteError) {
  // The output is a FIFO whose reader takes `keep` bytes and closes it: the next write fails
  // with EPIPE, which must be reported like any failed write, not end the program silently.
  const std::string input = long_echo_and_result();
  const std::string expected = expected_output(input);
  const struct {
    const char* name;
    std::size_t keep;
  } cases[] = {
      {"in the echo", 100},
      {"in the result", input.size() + 100000},
  };
  write_file(path("input.txt"), input);
  const fs::path fifo = path("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened without waiting for the writer; reads give 0 until the program opens its end.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const pid_t pid = start({path("input.txt").string(), fifo.string()});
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
    const Outcome outcome = finish(pid);
    EXPECT_EQ(done, c.keep);
    EXPECT_TRUE(expected.starts_with(got));
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "ERROR: can not write output file\n");
  }
}

}  // namespace
