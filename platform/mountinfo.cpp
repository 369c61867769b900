/*
 * Turns the text of a mount table into a list of mount points, working on the text alone. Each
 * line is split at blanks first and its path unescaped only afterwards, so a blank within a path
 * cannot shift the fields. The type after the lone "-" then decides whether the point is kept.
 * Lines without the needed fields are skipped silently, so empty text gives an empty list.
 */
#include "platform/mountinfo.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace platform {
namespace {

// File systems that the kernel makes up and that hold no user's files.
const std::set<std::string, std::less<>> kPseudoFileSystems = {
    "autofs",
    "binfmt_misc",
    "bpf",
    "cgroup",
    "cgroup2",
    "configfs",
    "debugfs",
    "devpts",
    "devtmpfs",
    "efivarfs",
    "fuse.gvfsd-fuse",
    "fuse.portal",
    "fusectl",
    "hugetlbfs",
    "mqueue",
    "nsfs",
    "proc",
    "pstore",
    "ramfs",
    "rpc_pipefs",
    "securityfs",
    "selinuxfs",
    "sysfs",
    "tmpfs",
    "tracefs",
    "nfsd",
    "binderfs",
    "rootfs",
};

// mountinfo writes a blank, tab, line break and backslash in a path as \040, \011, \012, \134.
std::string Unescape(const std::string& field) {
  std::string path;
  for (size_t i = 0; i < field.size(); ++i) {
    // In /media/my\040disk the digits 040 are octal for 32, a blank, giving "/media/my disk". A
    // backslash without three octal digits after it stays as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        path += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    path += field[i];
  }
  return path;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

std::vector<std::string> MountPointsIn(std::string_view mountinfo) {
  std::vector<std::string> points;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE OPTIONS
    const std::vector<std::string> fields = Fields(line);
    const auto separator = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || separator == fields.end() || separator + 1 == fields.end()) continue;
    const std::string point = Unescape(fields[4]);
    if (point != "/" && kPseudoFileSystems.count(*(separator + 1))) continue;
    // Several file systems may be mounted on one point; the first line that names it sets its
    // place.
    if (std::find(points.begin(), points.end(), point) == points.end()) points.push_back(point);
  }
  return points;
}

}  // namespace platform
