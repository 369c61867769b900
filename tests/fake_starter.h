// A script starter that starts nothing and remembers what it was asked.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

class FakeStarter : public platform::ScriptStarter {
 public:
  std::string Start(const std::string& script_path) override {
    started.push_back(script_path);
    return start_error;
  }
  bool IsRunning() override { return running; }

  std::vector<std::string> started;
  std::string start_error;  // what Start answers; "" means started
  bool running = false;
};
