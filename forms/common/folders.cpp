/*
 * Works out paths and names for the directory tree and lists a folder in parts. FolderListing
 * collects names over repeated ReadUntil calls and sorts them once, through SortByName, when the
 * reader has no more.
 */
#include "forms/common/folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/text.h"

namespace {

// Entries asked of the system at once; the time is looked at between parts.
constexpr std::size_t kEntriesPerPart = 256;

std::string CurrentDirectory() {
  std::error_code error;
  return platform::NarrowPath(std::filesystem::current_path(error));
}

}  // namespace

std::string StartDrive(const std::vector<std::string>& drives) {
  return platform::DriveOf(CurrentDirectory(), drives);
}

std::string ShownName(const std::string& name) {
  return platform::FileNamesIgnoreCase() ? platform::LowerCase(name) : name;
}

std::string ChildPath(const std::string& parent, const std::string& name) {
  const char separator = platform::DirectorySeparator();
  // The root "/" and "home" give "/home", not "//home".
  return !parent.empty() && parent.back() == separator ? parent + name : parent + separator + name;
}

std::vector<std::string> NamesBelow(const std::string& drive, const std::string& folder) {
  std::vector<std::string> names;
  const std::string_view separators = platform::DirectorySeparators();
  // With "/" and "/home/ann" the search starts at 1, takes "home" up to 5, then "ann" from 6 to
  // the end. Doubled separators add no empty name, and a folder no longer than its drive gives an
  // empty list.
  for (size_t start = std::min(drive.size(), folder.size()); start < folder.size();) {
    size_t end = folder.find_first_of(separators, start);
    if (end == std::string::npos) end = folder.size();
    if (end > start) names.push_back(folder.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

void SortByName(std::vector<std::string>& names) {
  // Sorting on lower-case keys made once: comparing without case at every step costs more
  // than the listing itself in a folder of many thousands.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // std::move is only a cast here: the key is made before the pair's constructor takes the name's
  // contents.
  for (std::string& name : names) keyed.emplace_back(platform::LowerCase(name), std::move(name));
  // Equal keys fall back to the name itself, so "Ann" and "ann" have a fixed order.
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
}

FolderListing::FolderListing(const std::string& folder)
    : reader_(platform::ReadSubfolders(folder)) {}

bool FolderListing::ReadUntil(Clock::time_point deadline) {
  if (!reader_) return true;
  // The clock is checked after a part, so even a deadline already past makes progress.
  while (reader_->Read(kEntriesPerPart, names_))
    if (Clock::now() >= deadline) return false;
  // Without a reader, later calls return true at once and neither read nor sort again.
  reader_.reset();
  SortByName(names_);
  return true;
}
