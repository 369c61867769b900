// Paths as the system takes them: its separators, its case rule, the bytes of a name, short
// forms, and names it cannot create.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The characters at which a path's directory part ends: "/" on POSIX, "\\/:" on Windows.
std::string_view DirectorySeparators();

// The separator the system writes between a folder and a name in it: '/' or '\\'.
char DirectorySeparator();

// Whether a backslash separates directories (Windows) rather than being a name's character.
bool BackslashSeparatesDirectories();

// Whether the file system takes names without regard to case (Windows).
bool FileNamesIgnoreCase();

// The name of a file as the system stores it: Windows drops trailing dots and blanks, so that
// "run.bat." and "run.bat " name run.bat. The same name on POSIX.
std::string StoredName(std::string name);

// The path as std::filesystem must be given it to reach the file that the system's own calls
// and the tools reach by the same bytes, and back. On Windows the bytes are UTF-8, which
// std::filesystem would otherwise take in the ANSI code page.
std::filesystem::path NativePath(const std::string& path);
std::string NarrowPath(const std::filesystem::path& path);

// Whether two names in a path name the same file, as the file system compares them: without
// regard to case on Windows.
bool SameName(const std::string& a, const std::string& b);

// Whether `path` is `folder` or lies below it, name by name as the file system compares names;
// both absolute and without "." or "..". A separator ending `folder` counts for nothing.
bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

// The one name that every spelling of `path` shares, for comparing paths: absolute, and for the
// part of it that exists the name the system gives back for the open file (on Windows its final
// path, so that short forms, case, ".", "..", slashes and \\?\ give the same; on POSIX with
// links resolved); what does not exist yet follows as typed, "." and ".." resolved.
std::filesystem::path CanonicalPath(const std::string& path);

// The name under which the entry at `path` stands in its folder: on Windows its long name where
// `path` ends in a short form (k.dump.staged for K_DU~N0N.STA); a link is not followed. The last
// name of `path` as typed when nothing stands there, and always on POSIX.
std::string LongName(const std::string& path);

// std::fopen of the file the system's own calls reach by `path`; nullptr with errno set.
std::FILE* OpenFile(const std::string& path, const char* mode);

// A form of an existing path that names the same file or directory and holds no blanks where
// the system keeps such a form; "" when the path is empty or does not exist.
std::string ShortPathName(const std::string& path);

// Whether the file system keeps a short form of each existing path (Windows). Where it does, a
// missing short form does not mean a missing path: access or the volume may deny it.
bool KeepsShortForms();

// Whether the system takes the path as typed, each name in it naming what it says; false with why
// when it would name something else: on Windows a name ending in a blank or a dot (Windows drops
// them), the forms \\?\ and \\.\, which the script's tools do not take as typed, and a network
// share's \\server\share, which they would take for a folder of the current drive. Always true
// on POSIX.
bool CheckPathForm(const std::string& path, std::string* err);

// Whether the system can create a file under this name, as far as the name goes; false with why
// when it cannot: on Windows device names (nul, con, com1...), the characters | < > * ?, a path
// ending in a backslash, and what CheckPathForm refuses. Always true on POSIX.
bool CheckFileName(const std::string& path, std::string* err);

}  // namespace platform
