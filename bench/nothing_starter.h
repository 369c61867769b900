// A script starter that starts nothing: what is left of GO is the program's own work.
#pragma once

#include <string>

#include "platform/platform.h"

class NothingStarter : public platform::ScriptStarter {
 public:
  std::string Start(const std::string&) override { return {}; }
  bool IsRunning() override { return false; }
};
