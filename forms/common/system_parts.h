// What the windows take from the system, handed to either front end's start-up, so that tests
// can give their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// Makes the starter through which GO starts its scripts, given the program's folder.
using StarterMaker =
    std::function<std::unique_ptr<platform::ScriptStarter>(const std::string& program_dir)>;

struct SystemParts {
  std::string program_file;         // BaseDir is its folder
  std::vector<std::string> drives;  // the drive box's drives
  StarterMaker make_starter;        // how GO starts its scripts
};

// This system's: the running program file, its drives, its own way of starting a script.
inline SystemParts ThisSystem() {
  return {platform::ProgramFilePath(), platform::Drives(), platform::MakeSystemStarter};
}
