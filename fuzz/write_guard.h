// Watches every call by which this process makes, writes, renames or removes a file: while a
// guard stands, a call that would touch anything outside its folder, or write through a
// symbolic link, is a finding, stopped before the system acts on it. The calls are taken over by
// name (open, fopen, mkdir, symlink, unlink...), so that the standard library's own are watched
// too; link this file into a fuzz target only.
#pragma once

#include <filesystem>

namespace fuzz {

class WriteGuard {
 public:
  // `folder` itself and its attributes file beside it may be made and removed; everything
  // below it may be touched.
  explicit WriteGuard(const std::filesystem::path& folder);
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
};

}  // namespace fuzz
