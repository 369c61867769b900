// A folder opened once, and what a conversion does in it: the staged new dump made, put in place
// over New-Dump once proven, or removed. Where the system allows, every step goes through the
// open folder, so that a folder swapped for another (or for a link) under the same path cannot
// redirect it.
#pragma once

#include <memory>
#include <string>

#include "platform/tool_support.h"

namespace platform {

class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // The folder's own identity, as it was when it was opened.
  virtual FileIdentity Identity() const = 0;
  // The identity of the entry `name` itself (a link is not followed); false when nothing is
  // there.
  virtual bool EntryIdentity(const std::string& name, FileIdentity* identity) const = 0;
  // Creates the file `name`, empty; fails when anything stands there already, a link included.
  virtual bool CreateNew(const std::string& name, FileIdentity* identity, std::string* err) = 0;
  // Renames the file `from` to `to` in one step, replacing the file at `to`.
  virtual bool RenameOver(const std::string& from, const std::string& to, std::string* err) = 0;
  // Removes the file `name`; never a folder.
  virtual bool Remove(const std::string& name, std::string* err) = 0;
};

// Opens `folder` (links in its path are followed, as the tools follow them); nullptr with the
// system's reason when it cannot. On Windows the folder cannot be renamed or removed while it is
// open.
std::unique_ptr<OpenFolder> OpenFolderAt(const std::string& folder, std::string* err);

}  // namespace platform
