// The POSIX drive list comes from the kernel's mount table; the parser is kept apart so that it
// can be tested on a given table text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The mount points that the text of /proc/self/mountinfo names for file systems that hold
// files, each once, in the order listed. Kernel views (proc, sysfs, cgroup, tmpfs...) are left
// out; the root is kept whatever it is (a live system runs from a tmpfs).
std::vector<std::string> MountPointsIn(std::string_view mountinfo);

}  // namespace platform
