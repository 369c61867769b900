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
  const GoOutcome outcome = RunGo(std::string(argv[1]), argv[2], argv[3], argv[4], starter);
  for (const auto& line : LogLines(outcome.outcome)) std::cout << line << "\n";
  if (outcome.outcome.kind == Outcome::Kind::kScriptUnwritten)
    std::cerr << outcome.outcome.reason << "\n";
  return outcome.conversion ? 0 : 1;
}
