// Names between an image and a disk: an image holds bytes, which the disk takes as UTF-8 where
// its names are Unicode (Windows) and as they are elsewhere.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace cramfs {

// Why a folder on this disk cannot hold an entry of this name, or "" when it can.
using NameCheck = std::function<std::string(const std::string& name)>;

bool DiskName(const std::string& name, std::filesystem::path* path, std::string* err);
std::string ImageName(const std::filesystem::path& name);

// Reads or writes a whole file; the error names the file and the system's reason.
bool ReadWholeFile(const std::filesystem::path& path, std::string* data, std::string* err);
bool WriteNewFile(const std::filesystem::path& path, const std::string& data, std::string* err);

// For messages: the path as the user reads it.
std::string Shown(const std::filesystem::path& path);

}  // namespace cramfs
