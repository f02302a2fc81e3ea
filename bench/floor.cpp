// floor INPUT OUTPUT LINES [BYTES]: the least work a run of tablejoin on INPUT has to do.
//
// It reads INPUT line by line with std::getline and echoes each line, then writes further lines
// until LINES lines have been written in all, every line flushed on its own, through
// std::ofstream, as tablejoin writes. When BYTES is given the further lines are sized so that
// the output holds about BYTES bytes, so that the floor writes what tablejoin writes, less the
// joining. Timing tablejoin against it shows what the join itself costs.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

bool parse_count(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  if (argc < 4 || argc > 5 || !parse_count(argv[3], lines) ||
      (argc == 5 && !parse_count(argv[4], bytes))) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "floor") << " INPUT OUTPUT LINES [BYTES]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::ofstream out(argv[2], std::ios::out | std::ios::trunc);
  if (!in.is_open() || !out.is_open()) {
    std::cerr << "floor: can not open the files\n";
    return 1;
  }

  std::uint64_t written_lines = 0;
  std::uint64_t written_bytes = 0;
  std::string line;
  while (std::getline(in, line)) {
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    ++written_lines;
    written_bytes += line.size();
  }

  const std::uint64_t rest = lines > written_lines ? lines - written_lines : 0;
  const std::uint64_t rest_bytes = bytes > written_bytes ? bytes - written_bytes : 0;
  // Each further line gets `base` bytes before its line end, and the first `extra` one more.
  const std::uint64_t text_bytes = rest_bytes > rest ? rest_bytes - rest : 0;
  const std::uint64_t base = rest > 0 ? text_bytes / rest : 0;
  const std::uint64_t extra = rest > 0 ? text_bytes % rest : 0;
  std::string filler(base + 1, 'x');
  for (std::uint64_t i = 0; i < rest; ++i) {
    if (i == extra) filler.pop_back();
    filler.push_back('\n');
    out.write(filler.data(), static_cast<std::streamsize>(filler.size()));
    out.flush();
    filler.pop_back();
  }
  out.close();
  return out ? 0 : 1;
}
