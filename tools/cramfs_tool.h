// Shared by the stand-ins for the Windows cramfs tools: find util-linux's tool and run it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

// util-linux installs its cramfs tools in /usr/sbin, which a user's PATH often lacks.
inline std::string FindCramfsTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string directories = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  std::string_view rest = directories;
  while (!rest.empty()) {
    const size_t end = rest.find(':');
    const std::string candidate = std::string(rest.substr(0, end)) + "/" + name;
    if (!rest.substr(0, end).empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return {};
}

// Replaces this process by the tool, so that its messages and exit status pass through.
inline int ExecCramfsTool(const std::string& name, std::vector<std::string> args) {
  const std::string tool = FindCramfsTool(name);
  if (tool.empty()) {
    std::cerr << name << " not found; install util-linux-extra\n";
    return 127;
  }
  args.insert(args.begin(), tool);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(tool.c_str(), argv.data());
  std::cerr << "cannot start " << tool << ": " << std::strerror(errno) << "\n";
  return 126;
}

// The block size of the images the device reads.
inline const std::string kCramfsBlockSize = "4096";
