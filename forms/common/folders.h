// What the directory chooser lists, whatever window toolkit draws it.
#pragma once

#include <string>
#include <vector>

// The subfolders of `folder` for the tree: a user's folders only (see platform::Subfolders),
// sorted by name without regard to case.
std::vector<std::string> SortedSubfolders(const std::string& folder);

// Sorts folder names as the tree shows them: by name without regard to case.
void SortByName(std::vector<std::string>& names);

// The drive of the system's drives that holds `directory`, or "" when none does.
std::string DriveOfDirectory(const std::string& directory);
