// The names of the program's own programs, which lie together in its folder, known in this one
// place by the program, its platform layer and its tools.
#pragma once

#include <string>

// The window program and the command line, without the system's ending for programs.
inline const std::string kWindowProgramName = "pelagrove";
inline const std::string kCommandLineProgramName = "pelagrove-cli";
// The interpreter that runs the script on POSIX systems.
inline const std::string kInterpreterName = "runbat";
// The cramfs tools the script runs: the unpacker, and the packer with its Windows file name.
inline const std::string kUnpackToolName = "cramfsck";
inline const std::string kPackToolName = "mkcramfs.exe";
