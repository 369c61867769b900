// A script starter that starts nothing: what is left of GO is the program's own work.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

class NothingStarter : public platform::ScriptStarter {
 public:
  std::optional<std::string> StartScript(const std::string&) override { return std::nullopt; }
  bool IsRunning() override { return false; }
};
