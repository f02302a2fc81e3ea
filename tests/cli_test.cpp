// The program as a user runs it: fixture files in, output file, console and status out.
// Faults at the edges (links, full disks, pipes, signals, memory) are in process_faults_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>

#include "process.h"

namespace tablejoin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_tablejoin;
using testing::TempDir;
using testing::write_file;

// Every fixtures/NAME.in, run into an output file, must give fixtures/NAME.out byte for byte,
// a silent console and status 0.
TEST(Program, WritesTheExpectedOutputForEveryFixture) {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(TABLEJOIN_FIXTURES)) {
    if (entry.path().extension() == ".in") inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GE(inputs.size(), 10U);
  const TempDir dir;
  for (const fs::path& input : inputs) {
    const fs::path output = dir / (input.stem().string() + ".out");
    const testing::ProcessResult result = run_tablejoin({input.string(), output.string()});
    EXPECT_EQ(result.status, 0) << input;
    EXPECT_EQ(result.out, "") << input;
    EXPECT_EQ(result.err, "") << input;
    fs::path expected = input;
    expected.replace_extension(".out");
    EXPECT_EQ(read_file(output), read_file(expected)) << input;
  }
}

TEST(Program, ReportsAWrongArgumentCountWithUsage) {
  const TempDir dir;
  const std::string usage =
      std::string("example:\n\t") + TABLEJOIN_BINARY + " input.txt output.txt\n";
  const std::vector<std::vector<std::string>> arg_lists = {
      {}, {(dir / "in").string()}, {(dir / "in").string(), (dir / "out").string(), "extra"}};
  write_file(dir / "in", "join(t)\n");
  for (const auto& args : arg_lists) {
    const testing::ProcessResult result = run_tablejoin(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ERROR: invalid number of parameters\n");
    EXPECT_EQ(result.out, usage);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(Program, NamesTheProgramAsInvoked) {
  const testing::ProcessResult result = testing::run_process(TABLEJOIN_BINARY, {"my join"});
  EXPECT_EQ(result.out, "example:\n\tmy join input.txt output.txt\n");
}

TEST(Program, ReportsFilesThatCannotBeOpened) {
  const TempDir dir;
  const std::string input = (dir / "in.txt").string();
  const std::string output = (dir / "out.txt").string();
  write_file(input, "join(t)\n");

  struct Case {
    const char* what;
    std::string input;
    std::string output;
    std::string message;
  };
  const Case cases[] = {
      {"missing input", (dir / "missing").string(), output, "ERROR: can not open input file\n"},
      {"folder as input", dir.path().string(), output, "ERROR: can not open input file\n"},
      {"output in a missing folder", input, (dir / "no/such/out").string(),
       "ERROR: can not open output file\n"},
      {"folder as output", input, dir.path().string(), "ERROR: can not open output file\n"},
      {"output is the input", input, input, "ERROR: output file is the input file\n"},
  };
  for (const Case& c : cases) {
    const testing::ProcessResult result = run_tablejoin({c.input, c.output});
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_EQ(result.err, c.message) << c.what;
    EXPECT_FALSE(fs::exists(output)) << c.what;
  }
  EXPECT_EQ(read_file(input), "join(t)\n");
}

TEST(Program, TruncatesAnExistingOutput) {
  const TempDir dir;
  write_file(dir / "in.txt", "a");
  write_file(dir / "out.txt", "much longer old content\n");
  EXPECT_EQ(run_tablejoin({(dir / "in.txt").string(), (dir / "out.txt").string()}).status, 0);
  EXPECT_EQ(read_file(dir / "out.txt"), "a\n");
}

}  // namespace
}  // namespace tablejoin
