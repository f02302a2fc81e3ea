// The writer into a stream, over buffers that take or refuse what it writes, on its own and as
// the writer of a whole run.

#include "line_writer.h"

#include <gtest/gtest.h>

#include <ios>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "run.h"
#include "runs.h"

namespace tablejoin {
namespace {

using testing::kThreadings;
using testing::name_of;

// Takes every byte written to it; a flush gives -1 when `flush_fails`, as a file's buffer does
// when the system refuses its bytes (a full disk, say).
class FlushingSink : public std::streambuf {
 public:
  explicit FlushingSink(bool flush_fails) : flush_fails_(flush_fails) {}
  const std::string& text() const { return text_; }
  int flushes() const { return flushes_; }

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    text_.append(bytes, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }
  int sync() override {
    ++flushes_;
    return flush_fails_ ? -1 : 0;
  }

 private:
  bool flush_fails_;
  std::string text_;
  int flushes_ = 0;
};

struct StreamCase {
  const char* what;
  bool flush_fails;
  bool failed_before;  // the stream's state has failed before the first write
  bool writes_ok;
  // What the buffer holds after two lines were written: a write whose flush fails leaves its
  // line taken, and nothing goes to a stream after it has failed.
  const char* kept;
  int flushes;  // of the buffer, by those two writes
};

const StreamCase kStreamCases[] = {
    {"a buffer that takes and flushes", false, false, true, "a,b\nc,d\n", 2},
    {"a buffer whose flush fails", true, false, false, "a,b\n", 1},
    {"a stream that has already failed", false, true, false, "", 0},
};

TEST(StreamLineWriter, FailsWithItsStreamAndWritesNothingOnceFailed) {
  for (const StreamCase& c : kStreamCases) {
    FlushingSink sink(c.flush_fails);
    std::ostream out(&sink);
    if (c.failed_before) out.setstate(std::ios::failbit);
    StreamLineWriter writer(out);
    EXPECT_EQ(writer.write_line("a,b\n"), c.writes_ok) << c.what;
    EXPECT_EQ(writer.write_line("c,d\n"), c.writes_ok) << c.what;
    EXPECT_EQ(sink.text(), c.kept) << c.what;
    EXPECT_EQ(sink.flushes(), c.flushes) << c.what;
    EXPECT_EQ(out.good(), c.writes_ok) << c.what;
    // A flush that failed leaves the stream bad, as a failed write to it would.
    EXPECT_EQ(out.bad(), c.flush_fails) << c.what;
  }
}

TEST(StreamLineWriter, ARunIntoAStreamThatFailsStopsWithAWriteError) {
  for (const StreamCase& c : kStreamCases) {
    if (c.writes_ok) continue;
    for (const Threading threading : kThreadings) {
      FlushingSink sink(c.flush_fails);
      std::ostream out(&sink);
      if (c.failed_before) out.setstate(std::ios::failbit);
      StreamLineWriter writer(out);
      std::istringstream in(testing::kStaff);
      EXPECT_EQ(run(in, writer, threading), RunStatus::write_error)
          << c.what << ", " << name_of(threading);
      // The first line of the echo, at most: the run stops at the write that failed.
      const std::string first_line = testing::kStaff.substr(0, testing::kStaff.find('\n') + 1);
      EXPECT_EQ(sink.text(), c.flush_fails ? first_line : "")
          << c.what << ", " << name_of(threading);
    }
  }
}

}  // namespace
}  // namespace tablejoin
