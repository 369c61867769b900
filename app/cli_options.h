// The command line's words, read by hand: --help (-h), --version, --quiet (-q), --wait, -- and
// three paths.
#pragma once

#include <string>
#include <vector>

struct CliOptions {
  bool quiet = false;
  bool wait = false;  // for a conversion that runs in the program's folder, instead of refusing
  bool help = false;
  bool version = false;
  std::vector<std::string> paths;
};

// The options that set a flag of CliOptions, each word the parser takes ("--" aside).
struct CliFlag {
  const char* word;
  bool CliOptions::*flag;
};
inline constexpr CliFlag kCliFlags[] = {
    {"--quiet", &CliOptions::quiet}, {"-q", &CliOptions::quiet},
    {"--wait", &CliOptions::wait},   {"--help", &CliOptions::help},
    {"-h", &CliOptions::help},       {"--version", &CliOptions::version},
};

// False with why for a usage error: an unknown option (anything else starting with '-' before
// "--"), fewer or more than three paths. --help and --version win over the rest, as a user
// expects of them.
bool ParseCliArguments(const std::vector<std::string>& words, CliOptions* options,
                       std::string* err);
