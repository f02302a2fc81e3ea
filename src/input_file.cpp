// The refill of platform::InputFile, the same on every system; the system read is in the
// platform files.

#include <cassert>

#include "platform.h"

namespace tablejoin::platform {

InputFile::int_type InputFile::underflow() {
  assert(is_open());  // REQUIRES: an open file
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // One read at a time, of as much as the buffer holds: the stream reads ahead no further.
  const std::size_t got = read_some(handle_, buffer_.data(), buffer_.size());
  if (got == 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}

}  // namespace tablejoin::platform
