// A script starter that starts nothing: what is left of GO is the program's own work.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

class NothingStarter : public platform::ScriptStarter {
 public:
  bool StartScript(const platform::ScriptRun&, std::string*) override { return true; }
  bool IsRunning() override { return false; }
};
