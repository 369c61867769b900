// Short forms of the paths that go into the conversion script.
#pragma once

#include <string>

// The system's short form of a whole existing path; "" when it has none (missing or empty path).
std::string GetShortFilename(const std::string& path);

// Every character up to and including the path's last directory separator; "" when it has none.
std::string DirectoryPart(const std::string& path);

// The short form of the path's directory part followed by its file name exactly as typed.
// A directory part without a short form contributes nothing, except where the system keeps
// short forms: there it stays as typed.
std::string ShortenDirectoryPart(const std::string& path);

// The program's folder, BaseDir: the short form of the folder that holds `program_file`, ending
// in a separator; "" when it has none. Its tools, its script and its work folder lie there.
std::string BaseDirOf(const std::string& program_file);
