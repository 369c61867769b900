// The GO action: checks the three paths, composes the four-line conversion script, writes it as
// run.bat in the base directory and starts it; when the script has ended, tells whether the new
// dump is good.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/program_names.h"
#include "script/inputs.h"
#include "script/outcome.h"
#include "script/staged_commit.h"

using Log = std::vector<std::string>;

// The path between double quotes, every percent sign doubled, so that the command interpreter
// takes it as one literal argument.
std::string ArgumentForm(const std::string& path);

// Unpack, overlay the skin, pack, clean up. The texts are taken as they are, unchecked.
ScriptLines BuildScriptLines(const std::string& base_dir, const std::string& old_dump,
                             const std::string& new_dump, const std::string& skin_dir);

// Writes the lines, each followed by CR LF, and nothing else, in the encoding the command
// interpreter reads. False with an error that names the path and the reason.
bool WriteScriptFile(const std::string& path, const ScriptLines& lines, std::string* err);

// Whether a conversion's script runs in `run`'s folder: the one `starter` started last, or one
// that any instance of the program started.
bool ConversionRuns(const RunFolder& run, platform::ScriptStarter& starter);

// What GO did, and the conversion it started.
struct GoOutcome {
  Outcome outcome;  // refused, busy, script unwritten, not started or started
  std::optional<StartedConversion> conversion;
};

// The GO action: checks, then prepares (stages the new dump, composes and writes the script,
// writes the journal), then starts. Refused with why, or the four script lines composed, the
// script written and started. Relative paths are taken against the current directory, as the
// started script will take them. Never throws.
GoOutcome RunGo(const std::string& base_dir, const std::string& old_dump,
                const std::string& new_dump, const std::string& skin_dir,
                platform::ScriptStarter& starter);
