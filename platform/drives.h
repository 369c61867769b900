// The drives the chooser offers.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The drives of the drive box, sorted: POSIX the mount points of file systems that hold files,
// Windows the drive roots ("c:\\").
std::vector<std::string> Drives();

// The drive of `drives` that holds `path` (the innermost one), or "" when none does.
std::string DriveOf(const std::string& path, const std::vector<std::string>& drives);

}  // namespace platform
