// Keys whose hashes share a tag and a home slot in the index of a right table of a given size,
// as tools/find_colliding_keys.cpp finds them: only a comparison of the keys tells them apart.
// The hash is the same on every platform, so they collide everywhere; each test that uses them
// first checks that they still do.

#ifndef TABLEJOIN_TESTS_COLLIDING_KEYS_H_
#define TABLEJOIN_TESTS_COLLIDING_KEYS_H_

#include <cstdint>

namespace tablejoin::testing {

struct CollidingKeys {
  std::uint64_t rows;  // of the indexed table, which sets the index's slots and tag bits
  const char* key;
  const char* twin;
};

// `find_colliding_keys pair 5 k`: the first two of k0, k1, ... that collide in an index of 5
// rows, the fewest that a join indexes.
inline constexpr CollidingKeys kPairInFiveRows = {5, "k23043", "k41202"};

// `find_colliding_keys twin 5000 k q`: the first of q0, q1, ... that collides with one of
// k0 ... k4999 in an index of 5000 rows.
inline constexpr CollidingKeys kTwinInFiveThousandRows = {5000, "q372992", "k4617"};

}  // namespace tablejoin::testing

#endif  // TABLEJOIN_TESTS_COLLIDING_KEYS_H_
