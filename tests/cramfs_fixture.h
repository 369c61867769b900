// Real cramfs images for the tests, made with util-linux's mkfs.cramfs.
#pragma once

#include <filesystem>
#include <string>

#include "tests/shell.h"
#include "tests/test_support.h"

namespace test_support {

// Where util-linux puts the packer, which a user's PATH often lacks.
inline const std::string kMkfsCramfs = "/usr/sbin/mkfs.cramfs";

// A small tree of the shape of a device's: a skin folder with files, a subfolder, other folders.
// Returns the number of entries, the root included.
inline int MakeDeviceTree(const fs::path& root) {
  WriteFile(root / "usr/gp2x/skin.png", "old skin");
  WriteFile(root / "usr/gp2x/keep.cfg", "keep");
  WriteFile(root / "usr/gp2x/theme/colors.cfg", "colors");
  WriteFile(root / "etc/passwd", "root:x:0:0");
  fs::create_directories(root / "dev");
  // root, usr, gp2x, skin.png, keep.cfg, theme, colors.cfg, etc, passwd, dev
  return 10;
}

// Packs `tree` into `image` with the block size the device reads; `options` go before the
// operands (for example "-N big" or "-p"). Returns mkfs.cramfs's output on failure, "" else.
inline std::string MakeImage(const fs::path& tree, const fs::path& image,
                             const std::string& options = "") {
  const CommandResult result =
      RunShell(kMkfsCramfs + " -b 4096 " + options + " " + ShellQuote(tree.string()) + " " +
               ShellQuote(image.string()));
  return result.status == 0 ? "" : result.output;
}

}  // namespace test_support
