// A whole conversion as the window runs it, with the system's starter, runbat and the real cramfs
// tools in the program's folder: GO, then the judgement once the script has ended.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "script/conversion.h"
#include "script/judgement.h"
#include "tests/test_support.h"

namespace test_support {

// The result line, or the line saying why GO refused. The journal goes once the run is judged,
// as the session drops it once it has shown the verdict.
inline std::string ConvertForReal(const std::string& base, const std::string& old_dump,
                                  const std::string& new_dump, const std::string& skin) {
  ::unsetenv("DISPLAY");  // no terminal window: the script writes to the test's output
  ::unsetenv("WAYLAND_DISPLAY");
  const auto starter = platform::MakeSystemStarter(base);
  GoOutcome outcome = RunGo(base, old_dump, new_dump, skin, *starter);
  if (!outcome.conversion) return LogLines(outcome.outcome).back();
  if (!WaitFor([&] { return !starter->IsRunning(); })) return "the script did not end in time";
  const std::string result = LogLines(FinishConversion(*outcome.conversion)).at(0);
  RunFolder(base).DropJournal();
  return result;
}

}  // namespace test_support
