// Real cramfs images for the tests, made with util-linux's mkfs.cramfs.
#pragma once

#include <zlib.h>

#include <cstdint>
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

// Runs a /bin/sh command line under fakeroot, where device nodes and foreign owners can be made
// and seen without root rights; util-linux's cramfs tools are on its PATH.
inline CommandResult RunFakeroot(const std::string& command) {
  return RunShell("PATH=\"$PATH:/usr/sbin:/sbin\" fakeroot -- sh -c " + ShellQuote(command));
}

// A tree with every kind of entry a firmware holds: a character and a block device, a fifo, a
// link, a setuid file of owner 500 and group 60, a file only root may read, an empty folder, a
// skin folder, and a file of zeros for images with holes. Made and packed into `image` with
// mkfs.cramfs in one fakeroot session; `options` go to mkfs.cramfs. Returns its output on
// failure, "" else.
inline std::string MakeRichImage(const fs::path& tree, const fs::path& image,
                                 const std::string& options = "") {
  WriteFile(tree / "usr/gp2x/skin.png", std::string(6000, 's') + "old skin");
  WriteFile(tree / "usr/gp2x/keep.cfg", "keep");
  WriteFile(tree / "usr/gp2x/theme/colors.cfg", "colors");
  WriteFile(tree / "bin/su", "#!/bin/sh\nexec sh\n");
  WriteFile(tree / "root/secret", "only root reads this");
  WriteFile(tree / "etc/zeros", std::string(9000, '\0') + "end");
  fs::create_directories(tree / "dev");
  fs::create_directories(tree / "mnt/empty");
  const CommandResult made = RunFakeroot(
      "cd " + ShellQuote(tree.string()) +
      " && mknod dev/ttyS0 c 4 64 && mknod dev/sda b 8 0 && mkfifo dev/initctl"
      " && chown 500:60 bin/su && chmod 4755 bin/su && chmod 0600 root/secret"
      " && ln -s ../bin/su usr/su && mkfs.cramfs " +
      (options.find("-b ") == std::string::npos ? "-b 4096 " : "") + options + " . " +
      ShellQuote(image.string()));
  return made.status == 0 ? "" : made.output;
}

// Every entry below `dir` as "./path|mode|owner:group|major,minor[|link target]", one a line, as
// a fakeroot session sees them after util-linux's fsck.cramfs unpacked `image` into `dir`.
inline std::string ListWithFsckCramfs(const fs::path& image, const fs::path& dir) {
  const CommandResult listed = RunFakeroot(
      "fsck.cramfs --extract=" + ShellQuote(dir.string()) + " " + ShellQuote(image.string()) +
      " >/dev/null && cd " + ShellQuote(dir.string()) +
      " && find . | LC_ALL=C sort | while read -r p; do stat -c '%n|%A|%u:%g|%t,%T' \"$p\" |"
      " tr -d '\\n'; if [ -L \"$p\" ]; then printf '|%s' \"$(readlink \"$p\")\";"
      " fi; echo; done");
  return listed.status == 0 ? listed.output : "fsck.cramfs failed: " + listed.output;
}

// The real camera dump: a uImage header, then a little-endian cramfs image of 43 entries.
inline const fs::path kRealUImageDump = fs::path(PELAGROVE_DATA_DIR) / "uimage-cramfs.img";

inline std::uint32_t Crc32(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A uImage header's numbers are big-endian.
inline void PutBigEndian(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (24 - 8 * i));
}
inline std::uint32_t BigEndianAt(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// The header's own CRC made right again, after a case changed a field.
inline void RemakeHeaderCrc(std::string& dump) {
  PutBigEndian(dump, 4, 0);
  PutBigEndian(dump, 4, Crc32(dump.substr(0, 64)));
}

// `data` behind a uImage header as camera firmware has it: a file system image for Linux on ARM,
// every field set, its data size and both CRCs right.
inline std::string WithUImageHeader(const std::string& data) {
  std::string dump(64, '\0');
  PutBigEndian(dump, 0, 0x27051956);
  PutBigEndian(dump, 8, 0x5c87b33a);  // the time
  PutBigEndian(dump, 12, static_cast<std::uint32_t>(data.size()));
  PutBigEndian(dump, 16, 0x00770000);  // the load address
  PutBigEndian(dump, 20, 0x007b0000);  // the entry point
  PutBigEndian(dump, 24, Crc32(data));
  dump[28] = 5;  // Linux
  dump[29] = 2;  // ARM
  dump[30] = 3;  // a RAM disk
  dump[31] = 0;  // not compressed
  dump.replace(32, 12, "camera root\xff");  // a name, and a byte past its end
  RemakeHeaderCrc(dump);
  return dump + data;
}

// What a flash partition holds after its file system: erased flash, and a block of settings
// at its end.
// The image with other bytes in its volume name, of the same size, whose CRC-32, whole and the
// image's own, is the original's: made on purpose, as a forger would. The last 4 bytes of the
// name are chosen so: CRC-32 is affine over GF(2), so the 32 bits that cancel the change are
// found by elimination over the effect of each bit alone.
inline std::string ForgedWithSameCrc(const std::string& image, const std::string& other_name) {
  constexpr std::size_t kName = 48, kFree = kName + 12;  // the superblock at the image's start
  std::string forged = image;
  forged.replace(kName, 12, other_name.substr(0, 12));
  auto crc_with = [&forged](std::uint32_t bits) {
    for (int i = 0; i < 4; ++i) forged[kFree + i] = static_cast<char>(bits >> (8 * i));
    return Crc32(forged);
  };
  const std::uint32_t wanted = Crc32(image) ^ crc_with(0);
  // Row i: the change that bit i alone makes, beside which bits make it up.
  std::uint32_t effect[32], made_of[32];
  for (int i = 0; i < 32; ++i) {
    effect[i] = crc_with(std::uint32_t{1} << i) ^ crc_with(0);
    made_of[i] = std::uint32_t{1} << i;
  }
  std::uint32_t bits = 0, left = wanted;
  for (int bit = 31, row = 0; bit >= 0; --bit) {
    int pivot = row;
    while (pivot < 32 && !(effect[pivot] >> bit & 1)) ++pivot;
    if (pivot == 32) continue;
    std::swap(effect[pivot], effect[row]);
    std::swap(made_of[pivot], made_of[row]);
    for (int other = 0; other < 32; ++other)
      if (other != row && (effect[other] >> bit & 1)) {
        effect[other] ^= effect[row];
        made_of[other] ^= made_of[row];
      }
    if (left >> bit & 1) {
      left ^= effect[row];
      bits ^= made_of[row];
    }
    ++row;
  }
  crc_with(bits);
  return forged;
}

inline std::string SettingsTail(std::size_t erased) {
  return std::string(erased, '\xff') + "SETTINGS v2\nlang=en\n" + std::string(40, '\0') + "END";
}

}  // namespace test_support
