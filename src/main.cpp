// tablejoin INPUT OUTPUT: copies INPUT to OUTPUT and appends the natural join of the tables
// that INPUT's join line names.

#include <csignal>
#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  // A reader that goes away is a failed write like any other, reported with a message and
  // status 1, where SIGPIPE would end the program silently.
  std::signal(SIGPIPE, SIG_IGN);
  return tablejoin::run_command_line(argc, argv, std::cout, std::cerr);
}
