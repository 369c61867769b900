// The running program and the programs it runs: its own file, the PATH's programs, and the file
// the command interpreter runs for a command.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// The full path of the running program file; "" when it cannot be found.
std::string ProgramFilePath();

// Writes UTF-8 text to `stream` (stdout or stderr) and flushes it. A Windows console takes it
// as UTF-16, so that it shows every character; a file or a pipe gets the bytes.
void Print(std::FILE* stream, const std::string& text);

// The executable file that the PATH gives for `name`, or "" when there is none. On POSIX a name
// with a '/' is that path itself, and an empty PATH entry is the current directory.
std::string FindProgram(const std::string& name);

// The file that the command interpreter runs for the command `command_path` (on Windows with
// the extensions it tries), or "" when there is none.
std::string RunnableFile(const std::string& command_path);

}  // namespace platform
