// Reading the input in large reads, and splitting what was read into lines.

#include "line_reader.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <new>
#include <streambuf>
#include <string_view>
#include <utility>

namespace tablejoin {
namespace {

// The most that one read takes from the stream's buffer.
constexpr std::size_t kReadBytes = std::size_t{1} << 16;

// Throws std::bad_alloc when `text` cannot grow by `more` bytes, where std::string would throw
// std::length_error: running out of room is running out of memory.
void require_room(const std::string& text, std::size_t more) {
  if (more > text.max_size() - text.size()) throw std::bad_alloc();
}

}  // namespace

LineReader::LineReader(std::istream& in) : in_(in), ended_(in.eof()) {
  // What follows the last line feed of a read is shorter than a read: keeping it never
  // allocates, so that the lines before it are never lost to memory.
  carried_.reserve(kReadBytes);
}

bool LineReader::read(LineBatch& batch, const std::function<bool()>& before_wait) {
  batch.clear();
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  if (ended_) return false;
  batch.text.assign(carried_);
  carried_.clear();
  for (;;) {
    // Room for the line feed that ends the input's last line, had before anything is read.
    require_room(batch.text, 1);
    batch.text.reserve(batch.text.size() + 1);
    const std::size_t scanned = batch.text.size();  // what holds no line feed
    const Read got = read_some(batch.text, before_wait);
    if (got == Read::more &&
        std::string_view(batch.text).find('\n', scanned) == std::string_view::npos) {
      continue;  // a line longer than one read
    }
    const std::size_t lines_end = drop_crs(batch.text);
    if (got == Read::more) {
      carried_.assign(batch.text, lines_end);
      batch.text.resize(lines_end);
      return true;
    }
    if (got == Read::end) {
      // The bytes after the last line feed are the input's last line, even when there are none.
      batch.text.push_back('\n');
      ended_ = true;
      return true;
    }
    // A read error, or a stop: the line cut short is dropped.
    batch.text.resize(lines_end);
    failed_ = got == Read::error;
    ended_ = true;
    if (batch.empty() && thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return !batch.empty();
  }
}

LineReader::Read LineReader::read_some(std::string& text,
                                       const std::function<bool()>& before_wait) {
  using Traits = std::streambuf::traits_type;
  std::streambuf* const buffer = in_.rdbuf();
  if (buffer == nullptr) return Read::error;
  const std::size_t at = text.size();
  try {
    // in_avail() is 0 when the next read may wait, and may be anything for a file whose size
    // the system does not know (in /proc, say): only reading tells where the input ends.
    if (buffer->in_avail() <= 0 && !before_wait()) return Read::stop;
    // sgetc() reads once at most and takes nothing: what it read stays in the stream's buffer
    // until the room for it is had, so that a failed allocation loses nothing read.
    if (Traits::eq_int_type(buffer->sgetc(), Traits::eof())) return Read::end;
    const std::streamsize ready = std::clamp<std::streamsize>(
        buffer->in_avail(), 1, static_cast<std::streamsize>(kReadBytes));
    require_room(text, static_cast<std::size_t>(ready));
    text.resize(at + static_cast<std::size_t>(ready));
    // No more than the buffer holds, so a read that fails can not take bytes with it.
    const std::streamsize got = buffer->sgetn(text.data() + at, ready);
    text.resize(at + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
    return got > 0 ? Read::more : Read::end;
  } catch (const std::bad_alloc&) {
    text.resize(at);
    throw;
  } catch (const std::ios_base::failure&) {
  } catch (...) {
    // A stream that throws on errors gets its buffer's exception, as from std::getline.
    if ((in_.exceptions() & std::ios::badbit) != 0) thrown_ = std::current_exception();
  }
  text.resize(at);
  return Read::error;
}

std::size_t LineReader::drop_crs(std::string& text) {
  char* const data = text.data();
  const std::size_t size = text.size();
  // Most inputs hold no CR: one search of the whole read then costs less than one a line.
  if (std::memchr(data, '\r', size) == nullptr) {
    const std::size_t last_feed = std::string_view(text).rfind('\n');
    return last_feed == std::string_view::npos ? 0 : last_feed + 1;
  }
  std::size_t start = 0;  // of the next line in what was read
  std::size_t out = 0;    // where it goes: dropped CRs move the lines after them forward
  for (const void* feed = std::memchr(data, '\n', size); feed != nullptr;
       feed = std::memchr(data + start, '\n', size - start)) {
    const auto end = static_cast<std::size_t>(static_cast<const char*>(feed) - data);
    std::size_t length = end - start;
    if (length > 0 && data[end - 1] == '\r') --length;
    if (out != start) std::memmove(data + out, data + start, length);
    out += length;
    data[out++] = '\n';
    start = end + 1;
  }
  if (out != start) std::memmove(data + out, data + start, size - start);
  text.resize(out + size - start);
  return out;
}

}  // namespace tablejoin
