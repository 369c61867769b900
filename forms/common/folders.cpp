#include "forms/common/folders.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/platform.h"

void SortByName(std::vector<std::string>& names) {
  // Sorting on lower-case keys made once: comparing without case at every step costs more
  // than the listing itself in a folder of many thousands.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    keyed.emplace_back(std::move(key), std::move(name));
  }
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
}

std::vector<std::string> SortedSubfolders(const std::string& folder) {
  std::vector<std::string> names = platform::Subfolders(folder);
  SortByName(names);
  return names;
}

std::string DriveOfDirectory(const std::string& directory) {
  return platform::DriveOf(directory, platform::Drives());
}
