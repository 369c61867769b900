// Folders: the current directory and a folder's subfolders for the chooser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The user's own folder for this program's state, which the user may lose without harm:
// $XDG_STATE_HOME/pelagrove or ~/.local/state/pelagrove on POSIX, %LOCALAPPDATA%\Pelagrove on
// Windows, ending in a separator; "" when the system names none. Not made here.
std::string UserStateFolder();

// Makes the user's state folder `folder` where it is missing, with the parents it lacks, for the
// user alone (mode 0700; on Windows a protected ACL for the user and the system), and takes one
// that stands only while it is the user's alone: the user owns it and no one else may write in
// it. False with what is wrong, naming the folder.
bool MakePrivateFolder(const std::string& folder, std::string* err);

// The user's home folder ($HOME, else the password file's; %USERPROFILE% on Windows), where
// relative names and the chooser start for an installed program; "" when none is known.
std::string UserHomeFolder();

// Where the user keeps documents, where an installed program's file dialogs first open: the
// home on POSIX, the Documents folder on Windows; "" when none is known.
std::string UserDocumentsFolder();

// Whether the user may make files in `folder` (tried with a file made and removed at once).
bool MayWriteIn(const std::string& folder);

// Makes `directory` the process's current directory; false with an error that names the
// directory and gives the system's reason.
bool EnterDirectory(const std::string& directory, std::string* err);

// Reads the names of the subfolders of one folder that a user keeps (no dot-names, and on
// Windows no hidden or system folders), in the order the system lists them, a part at a time,
// so that a window can read a folder of many thousands between its other work.
class SubfolderReader {
 public:
  virtual ~SubfolderReader() = default;
  // Reads up to `count` more entries of the folder, adding the subfolders' names to `names`;
  // false once the folder has been read to its end or cannot be read.
  virtual bool Read(std::size_t count, std::vector<std::string>& names) = 0;
};

std::unique_ptr<SubfolderReader> ReadSubfolders(const std::string& folder);

// A file's size and last write time, asked of the system at once where it can (links are
// followed); false with why when it cannot.
bool FileSizeAndTime(const std::filesystem::path& path, std::uint64_t* size,
                     std::filesystem::file_time_type* time, std::string* err);

}  // namespace platform
