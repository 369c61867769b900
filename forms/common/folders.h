// What the directory chooser decides, whatever window toolkit draws it: where it starts, how it
// names and reaches a folder, and how it lists one.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// The drive of `drives` the chooser starts on: the one that holds the current directory, or ""
// when none does.
std::string StartDrive(const std::vector<std::string>& drives);

// A folder's name or path as the tree shows it and hands it over: in lower case where the
// file system takes names without regard to case, else as on disk.
std::string ShownName(const std::string& name);

// The path of the subfolder `name` of `parent` (a root keeps its one separator).
std::string ChildPath(const std::string& parent, const std::string& name);

// The names of the folders from the root of `drive` down to `folder`, which lies on it: for
// "/home" and "/home/ann/skins", {"ann", "skins"}.
std::vector<std::string> NamesBelow(const std::string& drive, const std::string& folder);

// Sorts folder names as the tree shows them: by name without regard to case.
void SortByName(std::vector<std::string>& names);

// How long one turn of a window's event loop may spend listing a folder or adding its rows, so
// that a folder of many thousands of subfolders fills in without freezing the window.
inline constexpr std::chrono::nanoseconds kListingTurnBudget = std::chrono::milliseconds(4);

// One folder's subfolders for the tree, a user's folders only (see platform::ReadSubfolders), read
// a part at a time over turns of a window's event loop, then sorted by name.
class FolderListing {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FolderListing(const std::string& folder);

  // Reads parts until `deadline` has passed, at least one; true once the whole folder has been
  // read (or could not be) and the names are sorted.
  bool ReadUntil(Clock::time_point deadline);

  // The names read so far; sorted once ReadUntil has returned true.
  std::vector<std::string>& names() { return names_; }

 private:
  std::unique_ptr<platform::SubfolderReader> reader_;
  std::vector<std::string> names_;
};
