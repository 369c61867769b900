// A script starter that starts nothing and remembers what it was asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

class FakeStarter : public platform::ScriptStarter {
 public:
  bool StartScript(const platform::ScriptRun& run, std::string* err) override {
    started.push_back(run.script);
    if (start_error.empty()) return true;
    *err = start_error;
    return false;
  }
  bool IsRunning() override { return running; }

  std::vector<std::string> started;
  std::string start_error;  // why StartScript fails; "" to start
  bool running = false;
};
