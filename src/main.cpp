// tablejoin INPUT OUTPUT: copies INPUT to OUTPUT and appends the natural join of the tables
// that INPUT's join line names.

#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  return tablejoin::run_command_line(argc, argv, std::cout, std::cerr);
}
