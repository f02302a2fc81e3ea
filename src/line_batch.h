// Lines composed or read in bulk, to be written or handed on one at a time.

#ifndef TABLEJOIN_LINE_BATCH_H_
#define TABLEJOIN_LINE_BATCH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tablejoin {

// Lines one after another in one text. A line is whatever was added as one: it may hold a line
// feed, or any other byte.
struct LineBatch {
  std::string text;
  std::vector<std::size_t> ends;  // one past the last byte of each line in `text`

  bool empty() const { return ends.empty(); }
  // The memory its lines take: their bytes, and where each ends. Batches are bounded by this,
  // not by bytes alone, since a run of empty lines has no bytes.
  std::size_t bytes() const { return text.size() + ends.size() * sizeof(std::size_t); }
  void clear() {
    text.clear();
    ends.clear();
  }
  void add(std::string_view line) {
    text.append(line);
    ends.push_back(text.size());
  }
  // Adds `line` followed by `last` as one line.
  void add(std::string_view line, char last) {
    text.append(line);
    text.push_back(last);
    ends.push_back(text.size());
  }
  // Calls `f` with a view of each line, in order.
  template <class F>
  void for_each_line(F&& f) const {
    std::size_t start = 0;
    for (const std::size_t end : ends) {
      f(std::string_view(text).substr(start, end - start));
      start = end;
    }
  }
};

}  // namespace tablejoin

#endif  // TABLEJOIN_LINE_BATCH_H_
