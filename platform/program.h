// The running program and the programs it runs: its own file, the PATH's programs, and the file
// the command interpreter runs for a command.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The full path of the running program file; "" when it cannot be found.
std::string ProgramFilePath();

// Writes UTF-8 text to `stream` (stdout or stderr) and flushes it. A Windows console takes it
// as UTF-16, so that it shows every character; a file or a pipe gets the bytes.
void Print(std::FILE* stream, const std::string& text);

// The executable file that the PATH gives for `name`, or "" when there is none. On POSIX a name
// with a '/' is that path itself, and an empty PATH entry is the current directory.
std::string FindProgram(const std::string& name);

// The endings the command interpreter tries, in turn, after a command's name, so that a file
// NAME.com runs for the command NAME (and for NAME.exe, cmd tries NAME.exe.com first): on
// Windows those of PATHEXT, in lower case; none on POSIX.
std::vector<std::string> CommandExtensions();

// The folder the script's copy command, %SystemRoot%\system32\xcopy, runs a program from, as
// the command interpreter expands it, ending in a separator; "" where the interpreter copies
// by itself (runbat on POSIX).
std::string CopyProgramFolder();

// The file that the command interpreter runs for the command `command_path` (on Windows with
// the extensions it tries), or "" when there is none.
std::string RunnableFile(const std::string& command_path);

}  // namespace platform
