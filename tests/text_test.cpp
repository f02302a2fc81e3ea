// explode() and trim(): the one splitting rule that every list in the input goes through.

#include <gtest/gtest.h>

#include "table.h"

namespace tablejoin {
namespace {

struct ExplodeCase {
  std::string text;
  std::string separator;
  FieldList fields;
};

// Each expected list has one field more than the separators matched, so empty text still gives one
// empty field. Splitting comes before trimming: with a space as separator, "a  b" gives "a", ""
// and "b".
TEST(Explode, SplitsAtEveryOccurrenceAndTrimsEachPiece) {
  // Matches run from the left without overlapping: for "a,,,b" and ",,", the first two commas
  // split and the third stays in ",b". The NUL row passes explicit lengths, since a string built
  // from the bare literal would end at the NUL.
  const ExplodeCase cases[] = {
      {"", ",", {""}},
      {"a", ",", {"a"}},
      {"a,b,c", ",", {"a", "b", "c"}},
      {",a", ",", {"", "a"}},
      {"a,", ",", {"a", ""}},
      {",", ",", {"", ""}},
      {"a,,b", ",", {"a", "", "b"}},
      {" a ,  b ", ",", {"a", "b"}},
      {" , ", ",", {"", ""}},
      {"   ", ",", {""}},
      {"a\t,b\r", ",", {"a\t", "b\r"}},
      {"int x", " ", {"int", "x"}},
      {"a  b", " ", {"a", "", "b"}},
      {" a", " ", {"", "a"}},
      {"a ", " ", {"a", ""}},
      {"a, b,c", ", ", {"a", "b,c"}},
      {"a, ", ", ", {"a", ""}},
      {"a,,,b", ",,", {"a", ",b"}},
      {"a,, b", ", ", {"a,", "b"}},
      {std::string("x\0y,\xA0\xC3", 6), ",", {std::string("x\0y", 3), "\xA0\xC3"}},
  };
  for (const ExplodeCase& c : cases) {
    EXPECT_EQ(explode(c.text, c.separator), c.fields)
        << "text [" << c.text << "] separator [" << c.separator << "]";
  }
}

TEST(Explode, EmptySeparatorGivesTheWholeTextTrimmed) {
  EXPECT_EQ(explode("  a,b c ", ""), FieldList{"a,b c"});
  EXPECT_EQ(explode("", ""), FieldList{""});
}

TEST(Trim, RemovesOnlySpacesAtTheEnds) {
  // Tabs and carriage returns are kept, so "a \r" also keeps its space, which is not at the end.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" ", ""},
      {"   ", ""},
      {"  a", "a"},
      {"a  ", "a"},
      {" a b ", "a b"},
      {"\ta\r", "\ta\r"},
      {" a\r", "a\r"},
      {"a \r", "a \r"},
      {"\xA0", "\xA0"},
      {std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim(text), trimmed) << "[" << text << "]";
}

}  // namespace
}  // namespace tablejoin
