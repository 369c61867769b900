// A script starter that starts nothing and remembers what it was asked. GO may ask it from a
// thread of its own while a test looks on: what a test sets and reads between GOs is atomic.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/test_support.h"

class FakeStarter : public platform::ScriptStarter {
 public:
  bool StartScript(const platform::ScriptRun& run, std::string* err) override {
    // Held, GO's thread stays in its checks while the test uses the window (a minute at most).
    test_support::WaitFor([this] { return !held.load(); });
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
  // GO does not start its script, and so does not end its checks, until the test sets it false.
  std::atomic<bool> held = false;
};
