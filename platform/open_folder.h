// A folder opened once, and what a conversion does in it: the staged new dump made and held,
// flushed and put in place over New-Dump once proven, or removed. Where the system allows, every
// step goes through the open folder, so that a folder swapped for another (or for a link) under
// the same path cannot redirect it; and a file held open keeps being the very file it was.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/tool_support.h"

namespace platform {

// A file held open for as long as this lives.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  // Its identity now, whatever its name has become.
  virtual bool Identity(FileIdentity* identity, std::string* err) const = 0;
  // A path that reaches this very file while it is held, whatever is renamed meanwhile: on Linux
  // its descriptor's, on Windows its own (the held file cannot be renamed or removed there).
  virtual std::filesystem::path Path() const = 0;
  // Puts what was written to it on the disk.
  virtual bool Flush(std::string* err) = 0;
  // Empties it.
  virtual bool Truncate(std::string* err) = 0;
};

// Holds the existing file at `path` for writing, never through a link; nullptr with why.
std::unique_ptr<HeldFile> HoldFile(const std::filesystem::path& path, std::string* err);

class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // The folder's own identity, as it was when it was opened.
  virtual FileIdentity Identity() const = 0;
  // Where the folder is now, whatever it was renamed to; "" when the system cannot tell.
  virtual std::string CurrentPath() const = 0;
  // The identity of the entry `name` itself (a link is not followed); false when nothing is
  // there.
  virtual bool EntryIdentity(const std::string& name, FileIdentity* identity) const = 0;
  // Creates the file `name`, empty, for the user alone (mode 0600 on POSIX), and holds it for a
  // run: the holder's children (the run's script, when started while it is held) hold it too,
  // and while any of them does, RunHolds says so; no other user can open it, so none can make it
  // look held. Fails when anything stands there already, a link included.
  virtual std::unique_ptr<HeldFile> CreateHeld(const std::string& name, std::string* err) = 0;
  // Whether a run holds the file `name` (see CreateHeld).
  virtual bool RunHolds(const std::string& name) const = 0;
  // Gives the file `name` the mode a new file of the user's gets (0666 less the umask on POSIX),
  // before it is renamed into place as the new dump. Nothing to do on Windows.
  virtual bool GiveNormalMode(const std::string& name, std::string* err) = 0;
  // Puts the file `name` on the disk: its bytes, before it is renamed into place.
  virtual bool FlushEntry(const std::string& name, std::string* err) = 0;
  // Renames the file `from` to `to` in one step, replacing the file at `to`.
  virtual bool RenameOver(const std::string& from, const std::string& to, std::string* err) = 0;
  // Puts the folder's entries on the disk: the names renamed or removed in it. Windows does it
  // with each rename, and this does nothing there.
  virtual bool Flush(std::string* err) = 0;
  // Removes the file `name`; never a folder.
  virtual bool Remove(const std::string& name, std::string* err) = 0;
};

// Opens `folder` (links in its path are followed, as the tools follow them); nullptr with the
// system's reason when it cannot. On Windows the folder cannot be renamed or removed while it is
// open.
std::unique_ptr<OpenFolder> OpenFolderAt(const std::string& folder, std::string* err);

}  // namespace platform
