// The program's command line: arguments, files, messages and exit status.

#ifndef TABLEJOIN_CLI_H_
#define TABLEJOIN_CLI_H_

#include <filesystem>
#include <iosfwd>
#include <string_view>
#include <vector>

namespace tablejoin {

// Runs the program named `program` (as the usage line shows it) with the arguments `arguments`
// and gives its exit status: 0 after a whole run, 1 after writing one "ERROR: ..." line to `err`
// (and, for a wrong argument count, the usage lines to `out`).
int run_command_line(std::string_view program, const std::vector<std::filesystem::path>& arguments,
                     std::ostream& out, std::ostream& err);

// As above, for the argument vector `argv` of `argc` entries, each a path as bytes (argv[0] the
// program's name, possibly absent).
int run_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace tablejoin

#endif  // TABLEJOIN_CLI_H_
