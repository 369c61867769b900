// The disk side of the cramfs tools. Names between an image and a disk: an image holds bytes,
// which the disk takes as UTF-8 where its names are Unicode (Windows) and as they are elsewhere.
// And what the system says of a file that no user sets, which standard C++ does not give: one
// file per system (disk_posix.cpp, disk_win32.cpp) gives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "cramfs/format.h"

namespace cramfs {

// Why a folder on this disk cannot hold an entry of this name, or "" when it can.
using NameCheck = std::function<std::string(const std::string& name)>;

bool DiskName(const std::string& name, std::filesystem::path* path, std::string* err);
std::string ImageName(const std::filesystem::path& name);

// Reads a whole file; the error names the file and the system's reason.
bool ReadWholeFile(const std::filesystem::path& path, std::string* data, std::string* err);

// For messages: the path as the user reads it.
std::string Shown(const std::filesystem::path& path);

// Which file a file is (its volume and its number there) and when it last changed in any way:
// its change time (ctime on POSIX, ChangeTime on Windows), which every write, rename, new time
// or new mode sets to the clock's time and which no user sets, unlike the last write time (a
// copy keeps its source's). With its size and last write time. The unpack stamps each file it
// writes; a file whose stamp is the same later still holds what the unpack wrote.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // in the system's own ticks
  std::uint64_t changed = 0;   // in the system's own ticks
  bool operator==(const FileStamp&) const = default;
};

// The entry at `path` itself, a link not followed: its kind (kDirectory, kFile, kLink, or
// kUnknown for a device, fifo or socket) and, for a file, its stamp. False with the system's
// reason alone.
bool StampOf(const std::filesystem::path& path, Kind* kind, FileStamp* stamp, std::string* why);

// Creates `path` as a new file where nothing stands at its name (a link neither), writes `data`
// into it and, when `stamp` is given, stamps it once it is written and closed. False with an
// error that names the file and the system's reason; a file it made is the caller's to remove.
bool WriteNewFile(const std::filesystem::path& path, std::string_view data, FileStamp* stamp,
                  std::string* err);

}  // namespace cramfs
