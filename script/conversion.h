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

// Where a conversion's parts lie: the program's folder, BaseDir, with the program and its tools;
// and the folder where a run writes its own files (the script, its transcript, the lock, the
// journal, the packer's record) and the work folder: the program's folder when the user may
// write there, else the user's own state folder.
struct ProgramFolders {
  ProgramFolders() = default;
  // One folder for both, as a program folder the user may write is.
  ProgramFolders(std::string base_dir) : tools(base_dir), run(std::move(base_dir)) {}
  ProgramFolders(std::string tools_dir, std::string run_dir)
      : tools(std::move(tools_dir)), run(std::move(run_dir)) {}
  std::string tools;
  std::string run;
  // Why the run's folder, the user's state folder, may not be used (not the user's alone), or
  // "": then nothing in it is read or written.
  std::string unusable;
};

// The folders for the program in `base_dir`, worked out once per start: the user's state folder
// is made for the user alone when it is needed, and used only while it is the user's alone.
ProgramFolders FoldersFor(const std::string& base_dir);

// The path between double quotes, every percent sign doubled, so that the command interpreter
// takes it as one literal argument.
std::string ArgumentForm(const std::string& path);

// Unpack, overlay the skin, pack, clean up: the tools of the program's folder, the work folder
// of the run's. The texts are taken as they are, unchecked.
ScriptLines BuildScriptLines(const ProgramFolders& folders, const std::string& old_dump,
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
GoOutcome RunGo(const ProgramFolders& folders, const std::string& old_dump,
                const std::string& new_dump, const std::string& skin_dir,
                platform::ScriptStarter& starter);
