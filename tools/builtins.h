// The commands runbat runs itself, xcopy and rd, and the exit statuses of a script line.
#pragma once

#include <string>
#include <vector>

#include "tools/batch_words.h"
#include "tools/output.h"

namespace status {
inline constexpr int kSuccess = 0;
inline constexpr int kLineRefused = 1;         // a line outside what runbat runs
inline constexpr int kScriptRefused = 2;       // runbat's own: no script, or one it cannot run
inline constexpr int kRdFailed = 1;            // a folder that could not be removed
inline constexpr int kRdNotFound = 2;          // no such folder
inline constexpr int kXcopyInitError = 4;      // xcopy's: nothing copied (no source, a cycle...)
inline constexpr int kXcopyWriteError = 5;     // xcopy's: a file could not be written
inline constexpr int kSignalBase = 128;        // a program ended by a signal: this plus its number
inline constexpr int kProgramNotFound = 9009;  // cmd's for a command it cannot find or start
}  // namespace status

// The work folder is where the image's tree is unpacked (the folder "cramfs" beside the
// script), as an absolute path. Inside it xcopy resolves symbolic links as the device would: an
// absolute target from the folder itself, ".." never above it. Elsewhere it follows no symbolic
// link at all, and rd follows none anywhere.

// xcopy [/s] [/y] SOURCE\PATTERN TARGET
int Xcopy(const std::vector<batch::Word>& args, const std::string& work_folder, Output& output);

// rd [/q] [/s] FOLDER
int RemoveFolder(const std::vector<batch::Word>& args, const std::string& work_folder,
                 Output& output);
