// In-memory runs for the tests: the threading modes, the output of a run, a sink that keeps
// what it takes, and stream buffers that fail, throw or watch a run as it reads.

#ifndef TABLEJOIN_TESTS_RUNS_H_
#define TABLEJOIN_TESTS_RUNS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>

#include "line_batch.h"
#include "line_sink.h"
#include "run.h"

namespace tablejoin::testing {

// A sink that keeps what it takes, and fails the test on a batch that is not whole lines.
class KeepingSink final : public LineSink {
 public:
  bool take(LineBatch& batch) override {
    EXPECT_TRUE(batch.text.ends_with('\n')) << batch.text;
    text += batch.text;
    batch.clear();
    return true;
  }

  std::string text;
};

inline constexpr Threading kThreadings[] = {
    Threading::single, Threading::pipelined_echo_before_wait, Threading::pipelined_read_ahead};

inline const char* name_of(Threading threading) {
  switch (threading) {
    case Threading::single:
      return "single";
    case Threading::pipelined_echo_before_wait:
      return "pipelined_echo_before_wait";
    case Threading::pipelined_read_ahead:
      return "pipelined_read_ahead";
  }
  return "?";
}

// What a run of `input` writes; the run must succeed.
inline std::string output_of(const std::string& input,
                             Threading threading = Threading::pipelined_echo_before_wait,
                             std::size_t compose_threads = 1) {
  std::istringstream in(input);
  std::ostringstream out;
  StreamLineWriter out_lines(out);
  EXPECT_EQ(run(in, out_lines, threading, compose_threads), RunStatus::ok)
      << name_of(threading) << ", " << compose_threads << " composing";
  return out.str();
}

// The example of the README: two tables joined on one label.
inline const std::string kStaff =
    "tables\njoin(staff, offices)\nstaff(id num, office num)\n1,10\n2,20\n\n"
    "offices(office num, city text)\n10,Oslo\n";

// Keeps the first `capacity` bytes written to it and fails every write after them: a full disk.
class LimitedSink : public std::streambuf {
 public:
  explicit LimitedSink(std::size_t capacity) : capacity_(capacity) {}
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

// Keeps what is written to it, except that its `fail_at`th write throws std::bad_alloc, once,
// before taking anything: a buffer that runs out of memory and then has room again.
class ThrowingOnceSink : public std::streambuf {
 public:
  explicit ThrowingOnceSink(int fail_at) : fail_at_(fail_at) {}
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

// Serves `text` `chunk` bytes at a time, cutting lines anywhere, and throws once `limit` bytes
// have been served: a device that goes away. With `tells_size` it tells how many bytes are left
// to read, as std::filebuf does for a regular file: a file with a bad block, which its size hides.
class FailingSource : public std::streambuf {
 public:
  FailingSource(std::string text, std::size_t limit, std::size_t chunk = 5, bool tells_size = false)
      : text_(std::move(text)), limit_(limit), chunk_(chunk), tells_size_(tells_size) {}
  // The bytes that the reading has taken so far.
  std::size_t taken() const { return served_ - static_cast<std::size_t>(egptr() - gptr()); }

 protected:
  std::streamsize showmanyc() override {
    return tells_size_ ? static_cast<std::streamsize>(text_.size() - served_) : 0;
  }
  int_type underflow() override {
    if (served_ >= limit_) throw std::runtime_error("device gone");
    const std::size_t n = std::min({chunk_, limit_ - served_, text_.size() - served_});
    if (n == 0) return traits_type::eof();
    char* begin = text_.data() + served_;
    setg(begin, begin, begin + n);
    served_ += n;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string text_;
  std::size_t limit_;
  std::size_t chunk_;
  bool tells_size_;
  std::size_t served_ = 0;
};

// Serves `text`, which ends with a line feed, `lines_per_read` lines at a time, as a pipe might.
// Before serving them it calls `before_read` with the number of lines served so far.
class LineSource : public std::streambuf {
 public:
  explicit LineSource(std::string text, std::function<void(long)> before_read = {},
                      int lines_per_read = 1)
      : text_(std::move(text)),
        before_read_(std::move(before_read)),
        lines_per_read_(lines_per_read) {}
  long lines_served() const { return lines_; }

 protected:
  int_type underflow() override {
    if (served_ == text_.size()) return traits_type::eof();
    if (before_read_) before_read_(lines_);
    std::size_t end = served_;
    for (int i = 0; i < lines_per_read_ && end < text_.size(); ++i, ++lines_) {
      end = text_.find('\n', end) + 1;
    }
    char* begin = text_.data() + served_;
    setg(begin, begin, text_.data() + end);
    served_ = end;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string text_;
  std::function<void(long)> before_read_;
  int lines_per_read_;
  std::size_t served_ = 0;
  long lines_ = 0;
};

}  // namespace tablejoin::testing

#endif  // TABLEJOIN_TESTS_RUNS_H_
