// A script starter that starts nothing and remembers what it was asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

class FakeStarter : public platform::ScriptStarter {
 public:
  std::optional<std::string> StartScript(const std::string& script_path) override {
    started.push_back(script_path);
    return start_error;
  }
  bool IsRunning() override { return running; }

  std::vector<std::string> started;
  std::optional<std::string> start_error;  // what StartScript answers; nullopt means started
  bool running = false;
};
