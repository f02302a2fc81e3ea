#include "input_format.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace tablejoin {

JoinLine read_join_line(std::string_view line) {
  assert(is_join_line(line));
  const std::string inner(line.size() > 5 ? line.substr(5, line.size() - 6) : std::string_view());
  return {explode(inner, ","), "join(" + inner + ")"};
}

bool is_definable(std::string_view name) { return header_name(name).size() == name.size(); }

std::vector<std::uint32_t> Registry::list(const FieldList& names) {
  assert(names_.empty());
  for (const std::string& name : names) {
    if (is_definable(name)) names_.push_back(name);
  }
  std::ranges::sort(names_);
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  if (names_.size() >= kUndefined) throw std::bad_alloc();
  tables_.resize(names_.size());
  std::vector<std::uint32_t> places;
  places.reserve(names.size());
  for (const std::string& name : names) {
    places.push_back(
        is_definable(name)
            ? static_cast<std::uint32_t>(std::ranges::lower_bound(names_, name) - names_.begin())
            : kUndefined);
  }
  return places;
}

Table* Registry::find(std::string_view name) {
  const auto found = std::ranges::lower_bound(names_, name);
  return found != names_.end() && *found == name ? &tables_[found - names_.begin()] : nullptr;
}

const Table& Registry::at(std::uint32_t place) const {
  assert(place == kUndefined || place < tables_.size());
  return place == kUndefined ? undefined_ : tables_[place];
}

}  // namespace tablejoin
