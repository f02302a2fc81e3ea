// Whole runs on generated input files, tidy and malformed, compared byte for byte with the
// plain model of a run in reference.h. A mismatch prints the seed and the input as a C++
// string literal, ready to become a fixture.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "generated_input.h"
#include "picker.h"
#include "reference.h"
#include "run.h"
#include "runs.h"

namespace {

using tablejoin::testing::make_input;
using tablejoin::testing::Picker;

constexpr std::uint32_t kCases = 600;
// Then large inputs, of which those whose joins cost the model more than kLargeBudget are
// skipped.
constexpr std::uint32_t kLargeCases = 200;
constexpr std::size_t kLargeBudget = 2'000'000;

TEST(DifferentialTest, RunMatchesReferenceByteForByte) {
  int mismatches = 0;
  for (std::uint32_t seed = 1; seed <= kCases + kLargeCases && mismatches < 3; ++seed) {
    const bool large = seed > kCases;
    Picker pick(seed);
    std::string input = make_input(pick, large);
    const std::optional<reference::Output> model =
        reference::run(input, large ? kLargeBudget : std::numeric_limits<std::size_t>::max());
    if (!model) continue;
    std::string expected = model->text();
    for (const tablejoin::Threading threading : tablejoin::testing::kThreadings) {
      std::istringstream in(input);
      std::ostringstream out;
      tablejoin::StreamLineWriter out_lines(out);
      tablejoin::RunStatus status = tablejoin::run(in, out_lines, threading);
      if (status != tablejoin::RunStatus::ok || out.str() != expected) {
        ++mismatches;
        ADD_FAILURE() << "seed " << seed << ", threading " << static_cast<int>(threading)
                      << "\ninput:    \"" << reference::escape(input) << "\"\nexpected: \""
                      << reference::escape(expected) << "\"\nactual:   \""
                      << reference::escape(out.str()) << "\"\nstatus " << static_cast<int>(status);
      }
    }
  }
}

// The model of a run, on inputs whose output is known by hand, so that the comparison above
// stands on a checked model.
TEST(DifferentialTest, ModelRunGivesKnownOutputs) {
  struct Known {
    std::string input;
    std::string output;
  };
  const std::vector<Known> known = {
      {"tables\njoin(staff, offices)\nstaff(id num, office num)\n1,10\n2,20\n\n"
       "offices(office num, city text)\n10,Oslo\n",
       "tables\njoin(staff, offices)\nstaff(id num, office num)\n1,10\n2,20\n\n"
       "offices(office num, city text)\n10,Oslo\n\n\nresult(city text, id num, office num)\n"
       "Oslo,1,10\n"},
      {"", "\n"},
      {"no join\n", "no join\n\n"},
      {"join[a, b]", "join(a, b)\n\nresult()\n"},
      {"join(s)\r\ns(id num)\r\n1 ,x\r\n", "join(s)\ns(id num)\n1 ,x\n\n\n(id num)\n1,x\n"},
      {"join(a, b) \na(x y)\n1", "join(a, b))\na(x y)\n1\n\nresult(x y)\n"},
      {"join\n", "join()\n\n\n()\n"},
      {"join(t,t)\nt(k v)\n1\n\nt(k v)\n2\n\r",
       "join(t,t)\nt(k v)\n1\n\nt(k v)\n2\n\r\n\nresult(k v)\n2\n\r\n"},
  };
  for (const Known& k : known) {
    EXPECT_EQ(reference::escape(reference::run(k.input)), reference::escape(k.output))
        << "input \"" << reference::escape(k.input) << "\"";
  }
}

}  // namespace
