// Lines composed or read in bulk, to be written or handed on one at a time.

#ifndef TABLEJOIN_LINE_BATCH_H_
#define TABLEJOIN_LINE_BATCH_H_

#include <cassert>
#include <cstring>
#include <string>
#include <string_view>

namespace tablejoin {

// Lines one after another in one text, each ended by its line feed. A batch needs no memory
// besides its text, so a batch read from the input can be echoed whatever memory is left.
struct LineBatch {
  std::string text;

  bool empty() const { return text.empty(); }
  void clear() { text.clear(); }
  // Empties the batch and gives back the memory of its text, which clear() keeps.
  void release() { std::string().swap(text); }
  // Appends `line`, which holds no line feed, and a line feed.
  void add(std::string_view line) {
    assert(line.find('\n') == std::string_view::npos);
    text.append(line);
    text.push_back('\n');
  }
  // Calls `f` with a view of each line, its line feed included, in order.
  template <class F>
  void for_each_line(F&& f) const {
    for_each_line_from(0, f);
  }
  // As for_each_line(), for the lines from byte `start` on. REQUIRES: a line starts there.
  template <class F>
  void for_each_line_from(std::size_t start, F&& f) const {
    assert(start <= text.size() && (start == 0 || text[start - 1] == '\n'));
    const char* line = text.data() + start;
    const char* const end = text.data() + text.size();
    while (line < end) {
      const void* const feed = std::memchr(line, '\n', static_cast<std::size_t>(end - line));
      const char* const next = feed != nullptr ? static_cast<const char*>(feed) + 1 : end;
      f(std::string_view(line, static_cast<std::size_t>(next - line)));
      line = next;
    }
  }
};

}  // namespace tablejoin

#endif  // TABLEJOIN_LINE_BATCH_H_
