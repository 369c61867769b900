// Shared by the stand-ins for the Windows cramfs tools: find util-linux's tool and run it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"

// The tool the PATH gives, else the one in /usr/sbin or /sbin, where util-linux installs its
// cramfs tools and which a user's PATH often lacks.
inline std::string FindCramfsTool(const std::string& name) {
  for (const std::string& candidate : {name, "/usr/sbin/" + name, "/sbin/" + name})
    if (std::string found = platform::FindProgram(candidate); !found.empty()) return found;
  return {};
}

// Replaces this process by the tool, so that its messages and exit status pass through. The
// operands follow "--", so that a file whose name starts with '-' is never taken for an option.
inline int ExecCramfsTool(const std::string& name, std::vector<std::string> options,
                          const std::vector<std::string>& operands) {
  const std::string tool = FindCramfsTool(name);
  if (tool.empty()) {
    std::cerr << name << " not found; install util-linux-extra\n";
    return 127;
  }
  options.insert(options.begin(), tool);
  options.push_back("--");
  options.insert(options.end(), operands.begin(), operands.end());
  std::vector<char*> argv;
  for (auto& arg : options) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(tool.c_str(), argv.data());
  std::cerr << "cannot start " << tool << ": " << std::strerror(errno) << "\n";
  return 126;
}

// The block size of the images the device reads.
inline const std::string kCramfsBlockSize = "4096";
