// A script starter that starts nothing and remembers what it was asked. GO may ask it from a
// thread of its own while a test looks on: what a test sets and reads between GOs is atomic.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

class FakeStarter : public platform::ScriptStarter {
 public:
  bool StartScript(const platform::ScriptRun& run, std::string* err) override {
    started.push_back(run.script);
    if (start_error.empty()) {
      if (runs_once_started) running = true;
      return true;
    }
    *err = start_error;
    return false;
  }
  bool IsRunning() override { return running; }

  std::vector<std::string> started;
  std::string start_error;  // why StartScript fails; "" to start
  std::atomic<bool> running = false;
  // A started script runs until the test sets `running` to false.
  std::atomic<bool> runs_once_started = false;
};
