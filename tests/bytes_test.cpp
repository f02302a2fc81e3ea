// The byte-level helpers against plain loops, at every alignment and on the bytes where a
// word-at-a-time test goes wrong: the high bit, neighbours of the byte sought, zero and 0xFF.

#include "bytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "picker.h"

namespace tablejoin {
namespace {

using testing::Picker;

const std::vector<char> kSought = {'\0', '\x01', ',', '\x7F', '\x80', '\x81', '\xFE', '\xFF'};

// A text of `length` bytes mostly of `byte` and of bytes one bit away from it.
std::string text_near(Picker& pick, char byte, std::size_t length) {
  const std::vector<char> near = {byte,
                                  byte,
                                  static_cast<char>(byte ^ 0x01),
                                  static_cast<char>(byte ^ 0x80),
                                  static_cast<char>(byte ^ 0x7F),
                                  '\0',
                                  '\xFF'};
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += pick.chance(20) ? static_cast<char>(pick.below(256)) : pick.one_of(near);
  }
  return text;
}

TEST(ForEachByte, FindsEveryOccurrenceInOrderAtEveryAlignment) {
  Picker pick(7);
  for (const char byte : kSought) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        const std::string text = std::string(offset, byte) + text_near(pick, byte, length);
        const char* const begin = text.data() + offset;
        std::vector<const char*> expected;
        for (const char* at = begin; at < text.data() + text.size(); ++at) {
          if (*at == byte) expected.push_back(at);
        }
        std::vector<const char*> found;
        for_each_byte(begin, text.data() + text.size(), byte,
                      [&](const char* at) { found.push_back(at); });
        ASSERT_EQ(found, expected) << "byte " << static_cast<int>(static_cast<unsigned char>(byte))
                                   << ", length " << length << ", offset " << offset;
      }
    }
  }
}

TEST(CopyBytes, CopiesExactlyTheBytesAskedFor) {
  Picker pick(11);
  copy_bytes(nullptr, nullptr, 0);  // allowed, and touches nothing
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      std::string from(offset + size + 8, '\0');
      for (char& c : from) c = static_cast<char>(pick.below(256));
      std::string to(from.size(), '#');
      copy_bytes(to.data() + offset, from.data() + offset, size);
      const std::string expected =
          std::string(offset, '#') + from.substr(offset, size) + std::string(8, '#');
      ASSERT_EQ(to, expected) << "size " << size << ", offset " << offset;
    }
  }
}

}  // namespace
}  // namespace tablejoin
