// write_script BASE_DIR OLD_DUMP NEW_DUMP SKIN_DIR: GO without starting anything. Writes the
// program's own run.bat into BASE_DIR, after the same checks, and prints the log.
#include <iostream>

#include "bench/nothing_starter.h"
#include "script/conversion.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: write_script BASE_DIR OLD_DUMP NEW_DUMP SKIN_DIR\n";
    return 2;
  }
  NothingStarter starter;
  Log log;
  RunGo(argv[1], argv[2], argv[3], argv[4], log, starter);
  for (const auto& line : log) std::cout << line << "\n";
  return log.back() == kDoneLine ? 0 : 1;
}
