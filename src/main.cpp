// tablejoin INPUT OUTPUT: copies INPUT to OUTPUT and appends the natural join of the tables
// that INPUT's join line names.

#include <csignal>
#include <iostream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli.h"

int main(int argc, char** argv) {
  // A reader that goes away, or a file size limit reached, is a failed write like any other,
  // reported with a message and status 1, where SIGPIPE or SIGXFSZ would end the program
  // silently and leave a line cut.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // glibc raises its mmap threshold to the size of each large block freed, so that the blocks
  // a growing table leaves behind stay in the heap, resident; a fixed threshold gives every
  // block of 128 KiB or more back to the system when it is freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  return tablejoin::run_command_line(argc, argv, std::cout, std::cerr);
}
