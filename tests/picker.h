// Seeded random choices for generated test cases.

#ifndef TABLEJOIN_TESTS_PICKER_H_
#define TABLEJOIN_TESTS_PICKER_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tablejoin::testing {

// Picks come from rng() % n rather than a distribution, so that a seed means the same case
// with every standard library.
class Picker {
 public:
  explicit Picker(std::uint32_t seed) : rng_(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool chance(std::size_t percent) { return below(100) < percent; }
  template <typename T>
  const T& one_of(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::mt19937 rng_;
};

}  // namespace tablejoin::testing

#endif  // TABLEJOIN_TESTS_PICKER_H_
