// Reading on a thread of its own: the reader's batches in order and its end, the handling of
// every batch before a read that may wait, and no batch read lost when the handling fails.

#include "read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <ios>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "line_reader.h"
#include "line_sink.h"
#include "runs.h"

namespace tablejoin {
namespace {

using testing::FailingSource;
using testing::KeepingSink;
using testing::LineSource;

// `lines` short numbered lines, each ended by its line feed.
std::string numbered_lines(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Everything that ReadAhead gives of `in`, batch after batch.
std::string read_ahead_of(std::istream& in, bool& failed) {
  LineReader reader(in);
  ReadAhead ahead(reader, [] { return true; });
  std::string text;
  LineBatch batch;
  while (ahead.read(batch)) text += batch.text;
  failed = reader.failed();
  return text;
}

TEST(ReadAhead, GivesWhatTheReaderGivesAndItsEnd) {
  const std::string lines = numbered_lines(20000);
  for (const std::string& input : {std::string(), std::string("a\r\nb\r\nc"), lines}) {
    std::istringstream plain(input);
    LineReader reader(plain);
    std::string expected;
    LineBatch batch;
    while (reader.read(batch, [] { return true; })) expected += batch.text;
    std::istringstream in(input);
    bool failed = true;
    EXPECT_TRUE(read_ahead_of(in, failed) == expected) << input.size() << " bytes";
    EXPECT_FALSE(failed);
  }
  // A read error ends the batches after the whole lines before it.
  FailingSource source(lines, lines.size() / 2);
  std::istream in(&source);
  bool failed = false;
  EXPECT_TRUE(read_ahead_of(in, failed) ==
              lines.substr(0, lines.rfind('\n', lines.size() / 2) + 1));
  EXPECT_TRUE(failed);
}

TEST(ReadAhead, RethrowsTheExceptionOfTheStreamAfterTheLinesBeforeIt) {
  const std::string lines = numbered_lines(20000);
  FailingSource source(lines, lines.size() / 2);
  std::istream in(&source);
  in.exceptions(std::ios::badbit);
  LineReader reader(in);
  ReadAhead ahead(reader, [] { return true; });
  std::string text;
  LineBatch batch;
  EXPECT_THROW(
      {
        while (ahead.read(batch)) text += batch.text;
      },
      std::runtime_error);
  EXPECT_TRUE(text == lines.substr(0, lines.rfind('\n', lines.size() / 2) + 1));
}

TEST(ReadAhead, HandlesEveryBatchReadBeforeAReadThatMayWait) {
  // Each read of the source may wait: before it, the batches read so far must have been taken,
  // and the taker must have come back for more, so that it has handled them.
  const int kLinesPerRead = 7;
  const std::string lines = numbered_lines(3000);
  std::atomic<long> handled = 0;
  std::vector<std::pair<long, long>> seen;  // lines served, lines handled by then
  LineSource source(
      lines, [&](long served) { seen.emplace_back(served, handled.load()); }, kLinesPerRead);
  std::istream in(&source);
  LineReader reader(in);
  std::atomic<int> waits = 0;
  ReadAhead ahead(reader, [&] {
    ++waits;
    return true;
  });
  LineBatch batch;
  while (ahead.read(batch)) {
    long count = 0;
    batch.for_each_line([&count](std::string_view) { ++count; });
    handled += count;
  }
  ASSERT_GT(seen.size(), 100U);
  for (const auto& [served, by_then] : seen) EXPECT_EQ(by_then, served);
  EXPECT_GT(waits.load(), 100);
}

TEST(ReadAhead, HandsOnEveryBatchReadWhenTheHandlingFails) {
  // A stream that never waits, so that the reading runs batches ahead of the handling.
  const std::string lines = numbered_lines(300000);
  for (const int taken_first : {0, 1, 3}) {
    SCOPED_TRACE(taken_first);
    std::istringstream in(lines);
    LineReader reader(in);
    ReadAhead ahead(reader, [] { return true; });
    KeepingSink sink;
    LineBatch batch;
    for (int i = 0; i < taken_first && ahead.read(batch); ++i) sink.take(batch);
    ahead.hand_rest(sink);
    // Every line that the reader took from the stream, but the one it had begun when it stopped.
    const auto read =
        static_cast<std::size_t>(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
    ASSERT_TRUE(lines.starts_with(sink.text));
    ASSERT_TRUE(sink.text.empty() || sink.text.ends_with('\n'));
    EXPECT_LT(read - sink.text.size(), std::string("line 299999\n").size());
    EXPECT_EQ(sink.text.empty(), taken_first == 0 && read == 0);
  }
}

}  // namespace
}  // namespace tablejoin
