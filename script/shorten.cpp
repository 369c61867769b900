#include "script/shorten.h"

#include "platform/platform.h"

std::string GetShortFilename(const std::string& path) { return platform::ShortPathName(path); }

std::string DirectoryPart(const std::string& path) {
  const auto end = path.find_last_of(platform::DirectorySeparators());
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::string ShortenDirectoryPart(const std::string& path) {
  const std::string directory = DirectoryPart(path);
  std::string short_directory = GetShortFilename(directory);
  // Where short forms are kept, an existing folder may still be denied one; the folder as typed
  // then keeps the file where the user put it instead of beside the script.
  if (short_directory.empty() && platform::KeepsShortForms()) short_directory = directory;
  return short_directory + path.substr(directory.size());
}

std::string BaseDirOf(const std::string& program_file) {
  return GetShortFilename(DirectoryPart(program_file));
}
