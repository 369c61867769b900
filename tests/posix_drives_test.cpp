// The POSIX drives: mount points read from the kernel's mount table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mountinfo.h"
#include "platform/platform.h"

namespace {

using Strings = std::vector<std::string>;

TEST(DrivesTest, mount_points_leave_out_kernel_file_systems) {
  // In each row the fifth field is the mount point, and the file system type follows the lone
  // dash. The optional fields before the dash, such as shared:1, vary in number, so the type has
  // no fixed position.
  const std::string mountinfo =
      "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
      "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
      "26 23 0:24 / /dev/pts rw,relatime - devpts devpts rw,mode=600\n"
      "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "31 22 0:28 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n"
      "32 27 0:29 / /run rw,nosuid - tmpfs tmpfs rw\n"
      "40 27 8:1 / /boot/efi rw,relatime shared:5 master:1 - vfat /dev/sda1 rw\n"
      "41 27 8:17 / /media/usb\\040stick rw - exfat /dev/sdb1 rw\n"
      "43 27 8:18 / /media/back\\134slash rw - ext4 /dev/sdb2 rw\n"
      "42 27 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "44 27 8:19 / /broken rw\n";
  // The order is the table's, not sorted. The second row for / adds nothing, \040 is octal for a
  // space and \134 for a backslash, and the row without a dash is skipped.
  EXPECT_EQ(platform::MountPointsIn(mountinfo),
            (Strings{"/", "/boot/efi", "/media/usb stick", "/media/back\\slash"}));
  // A tmpfs was left out at /run above, but the same type counts when it is mounted at /.
  EXPECT_EQ(platform::MountPointsIn("1 0 0:2 / / rw - tmpfs none rw\n"), Strings{"/"})
      << "the root of a live system";
  EXPECT_EQ(platform::MountPointsIn(""), Strings{});
}

TEST(DrivesTest, drive_of_a_path_is_the_innermost_drive_holding_it) {
  // One name is the beginning of another here, so a bare prefix match would put /mnt/disk22 on
  // /mnt/disk2. A match has to end at a slash or at the path's end.
  const Strings drives = {"/", "/mnt/disk", "/mnt/disk2"};
  const std::pair<std::string, std::string> cases[] = {
      {"/home/me", "/"},
      {"/mnt/disk", "/mnt/disk"},
      {"/mnt/disk/skins", "/mnt/disk"},
      {"/mnt/disk2/skins", "/mnt/disk2"},
      {"/mnt/disk22", "/"},
  };
  for (const auto& [path, drive] : cases) EXPECT_EQ(platform::DriveOf(path, drives), drive) << path;
  EXPECT_EQ(platform::DriveOf("/home", {"/mnt/disk"}), "");
}

TEST(DrivesTest, this_systems_drives_are_sorted_folders_and_hold_the_current_one) {
  const Strings drives = platform::Drives();
  EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
  EXPECT_NE(std::find(drives.begin(), drives.end(), "/"), drives.end());
  for (const std::string& drive : drives)
    EXPECT_TRUE(std::filesystem::is_directory(drive)) << drive;
  EXPECT_NE(platform::DriveOf(std::filesystem::current_path().string(), drives), "");
}

}  // namespace
