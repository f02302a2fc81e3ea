// The command line: its arguments, the two files, the messages and the exit status.

#include "cli.h"

#include <istream>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "platform.h"
#include "run.h"

namespace tablejoin {
namespace {

int fail(std::ostream& err, const char* message) {
  err << "ERROR: " << message << std::endl;
  return 1;
}

}  // namespace

int run_command_line(std::string_view program, const std::vector<std::filesystem::path>& arguments,
                     std::ostream& out, std::ostream& err) {
  if (arguments.size() != 2) {
    fail(err, "invalid number of parameters");
    out << "example:" << std::endl << '\t' << program << " input.txt output.txt" << std::endl;
    return 1;
  }
  const std::filesystem::path& input_path = arguments[0];
  const std::filesystem::path& output_path = arguments[1];

  std::error_code error;
  if (std::filesystem::is_directory(input_path, error)) return fail(err, "can not open input file");
  // Read as bytes on every system: the run itself drops a CR before an LF, and keeps every other
  // byte. The output needs no buffer, since every line is handed over whole.
  platform::InputFile input_file(input_path);
  if (!input_file.is_open()) return fail(err, "can not open input file");
  std::istream input(&input_file);
  // Throwing on a failed read lets std::bad_alloc out of getline instead of passing for a read
  // error; run() reports a real read error as such.
  input.exceptions(std::ios::badbit);
  const bool regular_input = std::filesystem::is_regular_file(input_path, error);
  // Opening the input file for writing, by any path or link, would truncate it before it is read.
  if (regular_input && platform::same_file(input_path, output_path)) {
    return fail(err, "output file is the input file");
  }
  platform::OutputFile output(output_path);
  if (!output.is_open()) return fail(err, "can not open output file");

  // A regular file never makes the reading wait, so the echo may trail it unseen.
  const Threading threading =
      regular_input ? Threading::pipelined_read_ahead : Threading::pipelined_echo_before_wait;
  RunStatus status = RunStatus::ok;
  try {
    status = run(input, output, threading, compose_threads_for(platform::usable_cores()));
  } catch (const std::bad_alloc&) {
    return fail(err, "out of memory");
  }
  const bool closed = output.close();
  if (status == RunStatus::read_error) return fail(err, "can not read input file");
  if (status == RunStatus::write_error || !closed) return fail(err, "can not write output file");
  return 0;
}

int run_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const char* program = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
  std::vector<std::filesystem::path> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return run_command_line(program, arguments, out, err);
}

}  // namespace tablejoin
