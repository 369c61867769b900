// The GO action: composes the four-line conversion script, writes it as run.bat in the base
// directory and starts it.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"

using ScriptLines = std::array<std::string, 4>;
using Log = std::vector<std::string>;

// Raised when the script file cannot be created; the message names its path and the reason.
class ScriptFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline const std::string kDoneLine = "Done...!";
inline const std::string kScriptFileName = "run.bat";
inline const std::string kWorkDirName = "cramfs";

// The path between double quotes, every percent sign doubled, so that the command interpreter
// takes it as one literal argument.
std::string ArgumentForm(const std::string& path);

// Unpack, overlay the skin, pack, clean up. The texts are taken as they are, unchecked.
ScriptLines BuildScriptLines(const std::string& base_dir, const std::string& old_dump,
                             const std::string& new_dump, const std::string& skin_dir);

// Writes the lines, each followed by CR LF, and nothing else. Throws ScriptFileError.
void WriteScriptFile(const std::string& path, const ScriptLines& lines);

// Why GO must not run with these texts, or "" when it may. Relative paths are taken against
// the current directory, as the started script will take them.
std::string RefusalReason(const std::string& base_dir, const std::string& old_dump,
                          const std::string& new_dump, const std::string& skin_dir,
                          platform::ScriptStarter& starter);

// The GO action. Clears the log, then either appends one line saying why it refuses, or
// appends the four script lines, writes and starts the script and appends "" and "Done...!".
// Throws ScriptFileError when the script file cannot be created (the log then keeps the four
// lines); a script that cannot be started is reported in the log instead of "Done...!".
void RunGo(const std::string& base_dir, const std::string& old_dump, const std::string& new_dump,
           const std::string& skin_dir, Log& log, platform::ScriptStarter& starter);
