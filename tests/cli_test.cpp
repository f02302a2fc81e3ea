// The program as a user runs it: fixture files in, output file, console and status out.
// Faults at the edges (links, full disks, pipes, signals, memory) are in process_faults_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "generated_input.h"
#include "picker.h"
#include "reference.h"
#include "runs.h"

namespace tablejoin {
namespace {

namespace fs = std::filesystem;
using testing::argument;
using testing::as_written;
using testing::read_file;
using testing::run_tablejoin;
using testing::TempDir;
using testing::write_file;

// Every fixtures/NAME.in, run into an output file, must give fixtures/NAME.out byte for byte (with
// the system's line ends), a silent console and status 0.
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
    EXPECT_EQ(read_file(output), testing::as_written(read_file(expected))) << input;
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
    EXPECT_EQ(result.err, testing::as_written("ERROR: invalid number of parameters\n"));
    EXPECT_EQ(result.out, testing::as_written(usage));
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(Program, NamesTheProgramAsInvoked) {
  // A name of letters beyond ASCII as its bytes in UTF-8, which Windows has in wide characters.
  for (const std::string name : {"my join", "表 ü join"}) {
    const testing::ProcessResult result = testing::run_process(TABLEJOIN_BINARY, {name});
    EXPECT_EQ(result.out, testing::as_written("example:\n\t" + name + " input.txt output.txt\n"));
  }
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
    EXPECT_EQ(result.err, testing::as_written(c.message)) << c.what;
    EXPECT_FALSE(fs::exists(output)) << c.what;
  }
  EXPECT_EQ(read_file(input), "join(t)\n");
}

TEST(Program, TruncatesAnExistingOutput) {
  const TempDir dir;
  write_file(dir / "in.txt", "a");
  write_file(dir / "out.txt", "much longer old content\n");
  EXPECT_EQ(run_tablejoin({(dir / "in.txt").string(), (dir / "out.txt").string()}).status, 0);
  EXPECT_EQ(read_file(dir / "out.txt"), testing::as_written("a\n"));
}

// The output file is what the run in memory writes, with the system's line ends: for generated
// inputs (LF, CR LF and a lone CR, with or without a final line end), and for the byte 0x1A, which
// text mode on Windows reads as the end of the file.
TEST(Program, WritesTheRunInMemoryWithTheSystemsLineEnds) {
  std::vector<std::string> inputs = {"join(t)\nt(a b)\nx\x1Ay\n\x1A\nz\n",
                                     "\x1A\njoin(t)\r\nt(a b)\r\n\x1A\r\n1\r\r\n"};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    testing::Picker pick(seed);
    inputs.push_back(testing::make_input(pick));
  }
  const TempDir dir;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(reference::escape(input));
    write_file(dir / "in.txt", input);
    const testing::ProcessResult result =
        run_tablejoin({argument(dir / "in.txt"), argument(dir / "out.txt")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(reference::escape(read_file(dir / "out.txt")),
              reference::escape(as_written(testing::output_of(input))));
  }
}

TEST(Program, OpensFilesWhateverCharactersTheirNamesHold) {
  const TempDir dir;
  const fs::path input = dir.path() / std::u8string(u8"表 ü.txt");
  const fs::path output = dir.path() / std::u8string(u8"出力 ü.txt");
  write_file(input, testing::kStaff);
  const testing::ProcessResult result = run_tablejoin({argument(input), argument(output)});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(output), as_written(testing::output_of(testing::kStaff)));
}

}  // namespace
}  // namespace tablejoin
