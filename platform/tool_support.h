// What the cramfs tools take from the system: their operands without loss, files made new and
// replaced in one step, and which names and links a folder on this system can hold.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The program's arguments, argv[0] included, as paths the system's own calls reach: on Windows
// read in UTF-16 from the command line, so that no character is lost to the ANSI code page.
std::vector<std::filesystem::path> ProgramArguments(int argc, char** argv);

// Whether a user's program may make symbolic links here (POSIX), so that an unpacked image
// keeps its links on the disk.
bool UserMakesSymbolicLinks();

// Why a folder here cannot hold an entry of this name (bytes, UTF-8 on Windows), or "" when it
// can. On Windows: separators, : * ? " < > |, control characters, a trailing dot or blank,
// device names. On POSIX every name a cramfs image holds.
std::string UnholdableName(const std::string& name);

// Whether the copy of a skin (xcopy /s without /h) leaves this file or folder out: on Windows
// hidden and system ones, such as Thumbs.db; on POSIX none.
bool CopyLeavesOut(const std::filesystem::path& path);

// Creates `path` as a new, empty file; fails when anything is there already, a link included.
bool CreateNewFile(const std::filesystem::path& path, std::string* err);

// Renames `from` to `to` in one step, replacing a file at `to`.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::string* err);

}  // namespace platform
