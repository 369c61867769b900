#include "script/shorten.h"

#include "platform/platform.h"

std::string GetShortFilename(const std::string& path) { return platform::ShortPathName(path); }

std::string DirectoryPart(const std::string& path) {
  const auto end = path.find_last_of(platform::DirectorySeparators());
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::string ShortenDirectoryPart(const std::string& path) {
  const std::string directory = DirectoryPart(path);
  return GetShortFilename(directory) + path.substr(directory.size());
}
