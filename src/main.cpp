// tablejoin INPUT OUTPUT: copies INPUT to OUTPUT and appends the natural join of the tables
// that INPUT's join line names.

#include <iostream>

#include "cli.h"
#include "platform.h"

#if defined(_WIN32)
#include <filesystem>
#include <vector>

// Windows gives the arguments as wide characters, so that a path opens whatever it holds.
int wmain(int argc, wchar_t** argv) {
  tablejoin::platform::set_up_process();
  std::vector<std::filesystem::path> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const std::string program = argc > 0 ? tablejoin::platform::utf8(argv[0]) : std::string();
  return tablejoin::run_command_line(program, arguments, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
  tablejoin::platform::set_up_process();
  return tablejoin::run_command_line(argc, argv, std::cout, std::cerr);
}
#endif
