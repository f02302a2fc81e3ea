// Feeds arbitrary bytes as the input file to a whole in-memory run and holds what it writes
// against the plain model: the run succeeds, the output begins with the exact echo, and after a
// join line exactly one empty line and the joined table follow. A pipelined run of the same
// input must write the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "reference.h"
#include "run.h"

namespace {

// Inputs whose joins cost more than this in the model are skipped: a cross product of a few
// thousand rows is a matter of time, not of correctness.
constexpr std::size_t kBudget = 1 << 18;

std::size_t count_lines(std::string_view text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "violated: %s\n", property);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::optional<reference::Output> expected = reference::run(input, kBudget);
  if (!expected) return 0;

  std::istringstream in(input);
  std::ostringstream out;
  tablejoin::StreamLineWriter out_lines(out);
  const tablejoin::RunStatus status = tablejoin::run(in, out_lines, tablejoin::Threading::single);
  const std::string output = out.str();

  require(status == tablejoin::RunStatus::ok, "the run succeeds");
  require(output.starts_with(expected->echo), "the output begins with the echo");
  const std::string_view rest = std::string_view(output).substr(expected->echo.size());
  if (!expected->has_join) {
    require(rest.empty(), "nothing follows the echo without a join line");
    return 0;  // and a run without a join line never starts a second thread
  }
  require(rest.starts_with("\n") && rest.size() > 1 && rest[1] != '\n',
          "exactly one empty line follows the echo");
  require(count_lines(rest) == 2 + expected->result_rows,
          "the table has one line for its header and one per row");
  require(rest == expected->result, "the table is the join of the listed tables");

  // Starting a thread costs far more than a small run under the sanitizers, so only inputs of
  // every fourth size are run again on two threads, by turns with and without reading ahead;
  // the rest of the time goes to the model.
  if (size % 4 != 0) return 0;
  std::istringstream again(input);
  std::ostringstream pipelined;
  tablejoin::StreamLineWriter pipelined_lines(pipelined);
  const auto threading = size % 8 == 0 ? tablejoin::Threading::pipelined_echo_before_wait
                                       : tablejoin::Threading::pipelined_read_ahead;
  require(tablejoin::run(again, pipelined_lines, threading) == status && pipelined.str() == output,
          "a pipelined run writes what a single-threaded one writes");
  return 0;
}
