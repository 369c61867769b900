// The cramfs tools, cramfsck -x and mkcramfs.exe -q, run as a user runs them (no root rights, no
// fakeroot) on real images made by util-linux's mkfs.cramfs, their results read by util-linux's
// fsck.cramfs and by 7-Zip.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "cramfs/attributes.h"
#include "cramfs/pack.h"
#include "cramfs/reader.h"
#include "platform/tool_support.h"
#include "script/staged_commit.h"
#include "tests/cramfs_fixture.h"
#include "tests/extended_image.h"
#include "tests/shell.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

const fs::path kBin = PELAGROVE_BIN_DIR;
const fs::path kRealExtended = fs::path(PELAGROVE_DATA_DIR) / "extended-pointers-rootfs.cramfs";

CommandResult Unpack(const fs::path& image, const fs::path& folder) {
  return RunShell(ShellQuote((kBin / "cramfsck").string()) + " -x " + ShellQuote(folder.string()) +
                  " " + ShellQuote(image.string()));
}

// `variables`, when given, go in front of the command: "PELAGROVE_PACK_THREADS=1".
CommandResult Pack(const fs::path& folder, const fs::path& image,
                   const std::string& variables = "") {
  return RunShell(variables + " " + ShellQuote((kBin / "mkcramfs.exe").string()) + " -q " +
                  ShellQuote(folder.string()) + " " + ShellQuote(image.string()));
}

// "drwxr-xr-x", "-rwsr-xr-x", "crw-r--r--", as stat's %A writes a mode.
std::string ModeText(std::uint32_t mode) {
  const char* kinds = "?pc?d?b?-?l?s???";
  std::string text(1, kinds[(mode >> 12) & 15]);
  for (int shift = 6; shift >= 0; shift -= 3) {
    text += mode >> (shift + 2) & 1 ? 'r' : '-';
    text += mode >> (shift + 1) & 1 ? 'w' : '-';
    const bool special = mode >> (9 + shift / 3) & 1, exec = mode >> shift & 1;
    const char set = shift == 0 ? 't' : 's';
    text += special ? (exec ? set : static_cast<char>(std::toupper(set))) : (exec ? 'x' : '-');
  }
  return text;
}

// The listing ListWithFsckCramfs gives, made from an unpacked folder's attributes file.
std::string ListFromAttributes(const fs::path& folder) {
  cramfs::Attributes attributes;
  std::string err;
  EXPECT_TRUE(
      cramfs::ParseAttributes(ReadFile(cramfs::AttributesPathOf(folder)), &attributes, &err))
      << err;
  std::ostringstream out;
  for (const auto& [path, entry] : attributes.entries) {
    const cramfs::Kind kind = cramfs::KindOf(entry.mode);
    const bool device = kind == cramfs::Kind::kCharDevice || kind == cramfs::Kind::kBlockDevice;
    out << (path.empty() ? "." : "./" + path) << "|" << ModeText(entry.mode) << "|" << entry.uid
        << ":" << entry.gid << "|" << std::hex << (device ? entry.size >> 8 : 0) << ","
        << (device ? entry.size & 0xff : 0) << std::dec;
    if (kind == cramfs::Kind::kLink) out << "|" << entry.link_target;
    out << "\n";
  }
  return out.str();
}

// The files below `folder` with the size and CRC of their bytes.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string bytes = ReadFile(entry.path());
    files[fs::relative(entry.path(), folder).string()] =
        std::to_string(bytes.size()) + " bytes, CRC " +
        std::to_string(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  }
  return files;
}

class CramfsToolsTest : public ::testing::Test {
 protected:
  void MakeOld(const std::string& options = "") {
    ASSERT_EQ(MakeRichImage(dir.path() / "tree", old_image, options), "");
  }

  TempDir dir;
  const fs::path old_image = dir.path() / "old.dump";
  const fs::path work = dir.path() / "work";
  const fs::path new_image = dir.path() / "new.dump";
};

struct MadeWith {
  const char* name;
  const char* options;  // mkfs.cramfs's
  // The dump around mkfs.cramfs's image: a uImage header, a tail; none when null.
  std::function<std::string(const std::string& image)> frame = nullptr;
};

void PrintTo(const MadeWith& made, std::ostream* out) { *out << made.name; }

class RoundTripTest : public CramfsToolsTest, public ::testing::WithParamInterface<MadeWith> {};

TEST_P(RoundTripTest, packing_the_unpacked_tree_gives_the_image_back_byte_for_byte) {
  MakeOld(GetParam().options);
  if (GetParam().frame) WriteFile(old_image, GetParam().frame(ReadFile(old_image)));
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  const CommandResult packed = Pack(work, new_image);
  ASSERT_EQ(packed.status, 0) << packed.output;
  EXPECT_EQ(packed.output, "") << "-q packs quietly";
  const std::string old_bytes = ReadFile(old_image);
  EXPECT_TRUE(ReadFile(new_image) == old_bytes);

  // Without the old image to copy blocks from, every block is compressed anew: the same bytes.
  WriteFile(old_image, "gone");
  fs::remove(new_image);
  ASSERT_EQ(Pack(work, new_image).status, 0);
  EXPECT_TRUE(ReadFile(new_image) == old_bytes);
}

INSTANTIATE_TEST_SUITE_P(EachFormat, RoundTripTest,
                         ::testing::Values(MadeWith{"little_endian", ""},
                                           MadeWith{"big_endian", "-N big"},
                                           MadeWith{"padded_for_a_boot_loader", "-p"},
                                           MadeWith{"named_with_an_edition", "-n Firmware2 -e 7"},
                                           MadeWith{"with_holes", "-z"},
                                           MadeWith{"blocks_of_8_kib", "-b 8192"},
                                           MadeWith{"all_at_once", "-N big -p -z -n X -e 3"}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string ErasedFlashAfter(const std::string& image) {
  return image + std::string(12288, '\xff');
}
std::string ZerosAfter(const std::string& image) { return image + std::string(10000, '\0'); }
std::string SettingsAtTheEnd(const std::string& image) { return image + SettingsTail(8192); }
std::string FramedWithSettings(const std::string& image) {
  return WithUImageHeader(image + SettingsTail(3));
}

// The dump around the image: a uImage header, a tail, both.
INSTANTIATE_TEST_SUITE_P(
    EachDumpForm, RoundTripTest,
    ::testing::Values(MadeWith{"behind_a_uimage_header", "", WithUImageHeader},
                      MadeWith{"with_erased_flash_after_it", "", ErasedFlashAfter},
                      MadeWith{"with_zeros_after_it", "", ZerosAfter},
                      MadeWith{"with_a_settings_block_at_the_end", "", SettingsAtTheEnd},
                      MadeWith{"big_endian_padded_framed_and_settings", "-N big -p",
                               FramedWithSettings}),
    [](const auto& info) { return std::string(info.param.name); });

// Its blocks were compressed by another zlib than this one: they come back as they were, copied
// from the old dump.
TEST_F(CramfsToolsTest, the_real_camera_dump_comes_back_byte_for_byte) {
  fs::copy_file(kRealUImageDump, old_image);
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  EXPECT_NE(ReadFile(cramfs::AttributesPathOf(work)).find("\nuimage "), std::string::npos);
  ASSERT_EQ(Pack(work, new_image).status, 0);
  EXPECT_TRUE(ReadFile(new_image) == ReadFile(old_image));
}

// What an old dump has after its file system, and how much a skin adds to the image.
struct Growth {
  const char* name;
  std::function<std::string(const std::string& image)> frame;
  std::size_t added;  // bytes of a new file that does not compress
  enum { kSameLength, kImageAlone, kRefused } outcome;
};

void PrintTo(const Growth& growth, std::ostream* out) { *out << growth.name; }

class GrowthTest : public CramfsToolsTest, public ::testing::WithParamInterface<Growth> {};

// The image grows a block or more: a tail of one byte gives way to it, and the dump keeps the old
// one's length while the image fits; the kept bytes of a settings block stay where they were,
// or the pack fails and writes nothing.
TEST_P(GrowthTest, the_tail_keeps_the_dumps_length_or_gives_way_or_the_pack_fails) {
  MakeDeviceTree(dir.path() / "tree");
  ASSERT_EQ(MakeImage(dir.path() / "tree", old_image), "");
  const std::string image = ReadFile(old_image);
  const std::string old_dump = GetParam().frame(image);
  const std::size_t start =
      old_dump.size() > image.size() && BigEndianAt(old_dump, 0) == 0x27051956 ? 64 : 0;
  const std::string old_tail = old_dump.substr(start + image.size());
  WriteFile(old_image, old_dump);
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  std::mt19937 random(7);
  std::string noise(GetParam().added, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  WriteFile(work / "usr/gp2x/added.bin", noise);
  WriteFile(new_image, "earlier image");
  const CommandResult packed = Pack(work, new_image);

  if (GetParam().outcome == Growth::kRefused) {
    const std::size_t kept = old_tail.size() - old_tail.find_first_not_of(old_tail[0]);
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.output.rfind("mkcramfs: the new image ends at byte ", 0), 0u) << packed.output;
    EXPECT_NE(packed.output.find(", past byte " + std::to_string(old_dump.size() - kept) +
                                 ", where the " + std::to_string(kept) +
                                 " bytes the old dump keeps at its end start; leave files out\n"),
              std::string::npos)
        << packed.output;
    EXPECT_TRUE(ReadFile(new_image) == "earlier image");
    return;
  }
  ASSERT_EQ(packed.status, 0) << packed.output;
  const std::string dump = ReadFile(new_image);
  cramfs::Image made;
  std::string err;
  ASSERT_TRUE(made.Open(new_image, &err)) << err;
  const std::uint64_t end = start + made.image_size();
  ASSERT_GT(made.image_size(), image.size());
  if (GetParam().outcome == Growth::kSameLength) {
    ASSERT_EQ(dump.size(), old_dump.size());
    // The run of the tail's first byte is shorter by what the image grew; the rest is as it was.
    const std::string run = old_tail.substr(0, old_tail.find_first_not_of(old_tail[0]));
    const std::string rest = old_tail.substr(run.size());
    EXPECT_TRUE(dump.substr(end) ==
                std::string(dump.size() - end - rest.size(), old_tail[0]) + rest);
  } else {
    EXPECT_EQ(dump.size(), end) << "the image alone";
  }
  if (start > 0) {
    EXPECT_EQ(BigEndianAt(dump, 12), dump.size() - 64);
    EXPECT_EQ(BigEndianAt(dump, 24), Crc32(dump.substr(64)));
    std::string header = dump.substr(0, 64), old_header = old_dump.substr(0, 64);
    const std::uint32_t header_crc = BigEndianAt(header, 4);
    PutBigEndian(header, 4, 0);
    EXPECT_EQ(header_crc, Crc32(header));
    // Time, load address, entry point, os, arch, type, compression and name are the old ones.
    EXPECT_EQ(header.substr(8, 4) + header.substr(16, 8) + header.substr(28),
              old_header.substr(8, 4) + old_header.substr(16, 8) + old_header.substr(28));
  }
  ASSERT_EQ(Unpack(new_image, dir.path() / "again").status, 0);
  EXPECT_TRUE(ReadFile(dir.path() / "again/usr/gp2x/added.bin") == noise);
}

INSTANTIATE_TEST_SUITE_P(
    EachTail, GrowthTest,
    ::testing::Values(
        Growth{"erased_flash_with_room",
               [](const std::string& image) { return image + std::string(3 * 4096, '\xff'); }, 5000,
               Growth::kSameLength},
        Growth{"erased_flash_outgrown",
               [](const std::string& image) { return image + std::string(100, '\xff'); }, 5000,
               Growth::kImageAlone},
        Growth{"zeros_outgrown",
               [](const std::string& image) { return image + std::string(4000, '\0'); }, 5000,
               Growth::kImageAlone},
        Growth{"settings_with_room",
               [](const std::string& image) { return image + SettingsTail(3 * 4096); }, 5000,
               Growth::kSameLength},
        Growth{"settings_without_room",
               [](const std::string& image) { return image + SettingsTail(10); }, 5000,
               Growth::kRefused},
        Growth{"uimage_and_erased_flash_with_room",
               [](const std::string& image) {
                 return WithUImageHeader(image + std::string(3 * 4096, '\xff'));
               },
               5000, Growth::kSameLength},
        Growth{"uimage_and_erased_flash_outgrown",
               [](const std::string& image) {
                 return WithUImageHeader(image + std::string(100, '\xff'));
               },
               5000, Growth::kImageAlone},
        Growth{"uimage_and_settings_without_room",
               [](const std::string& image) { return WithUImageHeader(image + SettingsTail(10)); },
               5000, Growth::kRefused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CramfsToolsTest, the_unpack_holds_what_fsck_cramfs_unpacks) {
  MakeOld();
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  const fs::path theirs = dir.path() / "theirs";
  EXPECT_EQ(ListFromAttributes(work), ListWithFsckCramfs(old_image, theirs));
  // fakeroot stands in files for the device nodes it was asked to make.
  std::map<std::string, std::string> their_files = Contents(theirs);
  their_files.erase("dev/ttyS0");
  their_files.erase("dev/sda");
  their_files.erase("dev/initctl");
  EXPECT_EQ(Contents(work), their_files);
  EXPECT_EQ(fs::read_symlink(work / "usr/su"), "../bin/su");
  // What no user may make is only in the attributes file.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "dev/ttyS0")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "dev/initctl")));
}

TEST_F(CramfsToolsTest, a_new_skin_keeps_the_replaced_files_attributes_and_adds_plain_files) {
  MakeOld();
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  WriteFile(work / "usr/gp2x/skin.png", "new skin");
  WriteFile(work / "usr/gp2x/added.png", "added");
  WriteFile(work / "usr/gp2x/new/deep.png", "deep");
  ASSERT_EQ(Pack(work, new_image).status, 0);

  // What fsck.cramfs sees of the old image, with the added entries in their sorted places.
  std::string expected = ListWithFsckCramfs(old_image, dir.path() / "old tree");
  const std::size_t keep = expected.find("./usr/gp2x/keep.cfg|");
  const std::size_t skin = expected.find("./usr/gp2x/skin.png|");
  ASSERT_TRUE(keep != std::string::npos && skin != std::string::npos) << expected;
  expected.insert(skin,
                  "./usr/gp2x/new|drwxr-xr-x|0:0|0,0\n"
                  "./usr/gp2x/new/deep.png|-rw-r--r--|0:0|0,0\n");
  expected.insert(keep, "./usr/gp2x/added.png|-rw-r--r--|0:0|0,0\n");
  const fs::path unpacked = dir.path() / "new tree";
  EXPECT_EQ(ListWithFsckCramfs(new_image, unpacked), expected);
  EXPECT_EQ(ReadFile(unpacked / "usr/gp2x/skin.png"), "new skin");
  EXPECT_EQ(ReadFile(unpacked / "usr/gp2x/new/deep.png"), "deep");

  // 7-Zip, a reader of its own, finds the image sound and the same bytes in it.
  const fs::path seven = dir.path() / "7z";
  const CommandResult tested = RunShell("7zz t " + ShellQuote(new_image.string()));
  EXPECT_EQ(tested.status, 0) << tested.output;
  // It refuses to make a link that leads out of its folder, as usr/su does.
  const CommandResult extracted = RunShell("7zz x '-x!usr/su' -o" + ShellQuote(seven.string()) +
                                           " " + ShellQuote(new_image.string()));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  for (const std::string file :
       {"usr/gp2x/skin.png", "usr/gp2x/added.png", "usr/gp2x/keep.cfg", "root/secret", "etc/zeros"})
    EXPECT_EQ(ReadFile(seven / file), ReadFile(unpacked / file)) << file;
}

// `bytes` with its first byte changed and its last four chosen so that the CRC-32 stays the
// same: CRC-32 is affine in those four bytes, so a linear system over GF(2) gives them.
std::string SameCrcOtherBytes(std::string bytes) {
  auto crc = [](const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  };
  const std::uint32_t target = crc(bytes);
  bytes[0] ^= 0x55;
  const std::size_t tail = bytes.size() - 4;
  auto with_tail = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[tail + i] = static_cast<char>(value >> (8 * i));
    return crc(bytes);
  };
  const std::uint32_t base = with_tail(0);
  // Column i: what bit i of the tail changes in the CRC. Solve columns · x = target ^ base.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;  // (column, the bit it stands for)
  for (int i = 0; i < 32; ++i) rows.push_back({with_tail(1u << i) ^ base, 1u << i});
  std::uint32_t want = target ^ base, solution = 0;
  for (int bit = 31; bit >= 0; --bit) {
    auto pivot =
        std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.first >> bit & 1; });
    if (pivot == rows.end()) continue;
    const auto chosen = *pivot;
    rows.erase(pivot);
    for (auto& row : rows)
      if (row.first >> bit & 1) row = {row.first ^ chosen.first, row.second ^ chosen.second};
    if (want >> bit & 1) {
      want ^= chosen.first;
      solution ^= chosen.second;
    }
  }
  with_tail(solution);
  return bytes;
}

TEST_F(CramfsToolsTest, a_file_of_the_same_size_time_and_crc_but_other_bytes_gets_its_bytes_in) {
  MakeOld();
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  const fs::path skin = work / "usr/gp2x/skin.png";
  const std::string old_bytes = ReadFile(skin);
  const std::string forged = SameCrcOtherBytes(old_bytes);
  ASSERT_NE(forged, old_bytes);
  ASSERT_EQ(crc32(0, reinterpret_cast<const Bytef*>(forged.data()), forged.size()),
            crc32(0, reinterpret_cast<const Bytef*>(old_bytes.data()), old_bytes.size()));
  const auto time = fs::last_write_time(skin);
  WriteFile(skin, forged);
  fs::last_write_time(skin, time);
  ASSERT_EQ(Pack(work, new_image).status, 0);
  ASSERT_EQ(Unpack(new_image, dir.path() / "again").status, 0);
  EXPECT_TRUE(ReadFile(dir.path() / "again/usr/gp2x/skin.png") == forged);
}

// The bytes the image `image` holds for `path`.
std::string BytesIn(const fs::path& image, const std::string& path) {
  cramfs::Image read;
  std::string err, bytes;
  EXPECT_TRUE(read.Open(image, &err)) << err;
  for (std::size_t index = 0; index < read.entries().size(); ++index) {
    if (read.PathOf(index) == path) {
      EXPECT_TRUE(read.ReadData(read.entries()[index], &bytes, &err)) << err;
    }
  }
  return bytes;
}

// The attributes file's seal, moved a second on: as if the unpack had taken that much longer,
// so that no file was written in the tick of the seal.
void SealLater(const fs::path& work) {
  std::string text = ReadFile(cramfs::AttributesPathOf(work));
  const std::size_t at = text.rfind("\nseal ") + 6;
  ASSERT_NE(at, std::string::npos + 6);
  const std::uint64_t seal = std::stoull(text.substr(at));
  text.replace(at, text.find('\n', at) - at, std::to_string(seal + 1000000000u));
  WriteFile(cramfs::AttributesPathOf(work), text);
}

TEST_F(CramfsToolsTest, the_unpack_stamps_every_file_it_writes_and_seals_the_record) {
  MakeOld();
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  cramfs::Attributes attributes;
  std::string err;
  ASSERT_TRUE(
      cramfs::ParseAttributes(ReadFile(cramfs::AttributesPathOf(work)), &attributes, &err))
      << err;
  ASSERT_TRUE(attributes.seal.has_value());
  int files = 0;
  for (const auto& [path, entry] : attributes.entries) {
    if (cramfs::KindOf(entry.mode) != cramfs::Kind::kFile) {
      EXPECT_FALSE(entry.written.has_value()) << path;
      continue;
    }
    ++files;
    ASSERT_TRUE(entry.written.has_value()) << path;
    EXPECT_EQ(entry.written->size, entry.size) << path;
    EXPECT_LE(entry.written->changed, *attributes.seal) << path;
    cramfs::Kind kind;
    cramfs::FileStamp now;
    ASSERT_TRUE(cramfs::StampOf(work / path, &kind, &now, &err)) << err;
    EXPECT_EQ(now, *entry.written) << path;
  }
  EXPECT_EQ(files, 6);
  // The whole file's SHA-256, as coreutils gives it.
  const auto summed = test_support::RunShell("sha256sum " + test_support::ShellQuote(old_image));
  EXPECT_EQ(cramfs::DigestText(attributes.source->sha256), summed.output.substr(0, 64));
}

TEST_F(CramfsToolsTest, files_as_the_unpack_wrote_them_are_copied_unread) {
  MakeOld("-z");
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  SealLater(work);
  cramfs::PackStats stats;
  std::string err;
  ASSERT_TRUE(cramfs::Pack(work, new_image, &err, &stats)) << err;
  EXPECT_TRUE(ReadFile(new_image) == ReadFile(old_image));
  EXPECT_EQ(stats.blocks_compressed, 0u);
  EXPECT_GT(stats.blocks_copied, 0u);
  // The link's target, which has no file of the unpack's, is proven the same as its old block.
  EXPECT_EQ(stats.blocks_reused - stats.blocks_copied, 1u);
}

// However a file changed after the unpack, its new bytes go into the image: its stamp is not the
// one recorded, or was taken in the tick of the seal, when a change need not show. The files'
// last write times are given back each time, as a copy keeps its source's.
struct Change {
  const char* name;
  std::function<void(const fs::path& file, const std::string& bytes)> change;
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class ChangedFileTest : public CramfsToolsTest, public ::testing::WithParamInterface<Change> {};

// Waits until the file system's clock has moved past the change time of `file`: a change made
// then shows in its change time.
void WaitForTheClockPast(const fs::path& file) {
  cramfs::Kind kind;
  cramfs::FileStamp stamp, probe;
  std::string err;
  ASSERT_TRUE(cramfs::StampOf(file, &kind, &stamp, &err)) << err;
  const fs::path probe_file = file.parent_path() / "clock-probe";
  ASSERT_TRUE(WaitFor([&] {
    fs::remove(probe_file);
    WriteFile(probe_file, "");
    return cramfs::StampOf(probe_file, &kind, &probe, &err) && probe.changed > stamp.changed;
  }));
  fs::remove(probe_file);
}

TEST_P(ChangedFileTest, gets_its_new_bytes_into_the_image) {
  MakeOld();
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  // Every stamp older than the seal: only the stamps tell the changed file from the others.
  SealLater(work);
  // usr/gp2x/skin.png: of two blocks, one of them full, as the copy of a skin would replace it.
  const fs::path file = work / "usr/gp2x/skin.png";
  WaitForTheClockPast(file);
  std::string bytes = ReadFile(file);
  bytes[0] ^= 0x20;
  bytes[bytes.size() - 1] ^= 0x20;
  const auto time = fs::last_write_time(file);
  GetParam().change(file, bytes);
  fs::last_write_time(file, time);
  ASSERT_EQ(fs::file_size(file), bytes.size());
  cramfs::PackStats stats;
  std::string err;
  ASSERT_TRUE(cramfs::Pack(work, new_image, &err, &stats)) << err;
  EXPECT_TRUE(BytesIn(new_image, "usr/gp2x/skin.png") == bytes);
  EXPECT_TRUE(BytesIn(new_image, "usr/gp2x/keep.cfg") == "keep");
  // The files left as they were, copied unread: all but the changed one and the link.
  EXPECT_EQ(stats.blocks_compressed, 2u);
  EXPECT_EQ(stats.blocks_reused - stats.blocks_copied, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, ChangedFileTest,
    ::testing::Values(
        Change{"rewritten_right_after_the_unpack",
               [](const fs::path& file, const std::string& bytes) { WriteFile(file, bytes); }},
        Change{"overwritten_in_place_keeping_its_number",
               [](const fs::path& file, const std::string& bytes) {
                 std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
                 out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
               }},
        Change{"replaced_by_a_copy_that_keeps_its_sources_time",
               [](const fs::path& file, const std::string& bytes) {
                 const fs::path source = file.parent_path() / "../source.png";
                 WriteFile(source, bytes);
                 fs::last_write_time(source, fs::last_write_time(file));
                 fs::copy_file(source, file, fs::copy_options::overwrite_existing);
                 fs::remove(source);
               }},
        Change{"replaced_by_another_file_renamed_over_it",
               [](const fs::path& file, const std::string& bytes) {
                 const fs::path other = file.parent_path() / "other.png";
                 WriteFile(other, bytes);
                 fs::remove(file);
                 fs::rename(other, file);
               }}),
    [](const auto& info) { return std::string(info.param.name); });

// A change in the same tick of the clock as the unpack's writing leaves the stamp as it was
// recorded: here the record is made to say so, and the seal to be of that tick. Such a file is
// read, as is every file stamped in the seal's tick.
TEST_F(CramfsToolsTest, a_file_stamped_in_the_tick_of_the_seal_is_read_though_unchanged_by_stamp) {
  MakeOld();
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  const fs::path file = work / "usr/gp2x/skin.png";
  std::string bytes = ReadFile(file);
  bytes[0] ^= 0x20;
  WriteFile(file, bytes);
  cramfs::Kind kind;
  cramfs::FileStamp now;
  std::string err;
  ASSERT_TRUE(cramfs::StampOf(file, &kind, &now, &err)) << err;
  std::string text = ReadFile(cramfs::AttributesPathOf(work));
  const std::size_t line = text.find("\nwritten usr/gp2x/skin.png ");
  ASSERT_NE(line, std::string::npos);
  text.replace(line + 1, text.find('\n', line + 1) - line - 1,
               "written usr/gp2x/skin.png " + std::to_string(now.device) + " " +
                   std::to_string(now.file) + " " + std::to_string(now.size) + " " +
                   std::to_string(now.modified) + " " + std::to_string(now.changed));
  const std::size_t seal = text.rfind("\nseal ");
  text.replace(seal + 1, text.find('\n', seal + 1) - seal - 1,
               "seal " + std::to_string(now.changed));
  WriteFile(cramfs::AttributesPathOf(work), text);
  ASSERT_EQ(Pack(work, new_image).status, 0);
  EXPECT_TRUE(BytesIn(new_image, "usr/gp2x/skin.png") == bytes);
}

// The old image rewritten in place after the unpack, a block of a kept file spoilt: the blocks
// copied from it are found wrong once it has been read through, and the pack is made again
// from the folder's own bytes.
TEST_F(CramfsToolsTest, an_old_image_changed_since_the_unpack_gives_nothing_unread) {
  MakeOld();
  const std::string before = ReadFile(old_image);
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  SealLater(work);
  cramfs::Image image;
  std::string err;
  ASSERT_TRUE(image.Open(old_image, &err)) << err;
  std::vector<cramfs::BlockSpan> spans;
  for (std::size_t index = 0; index < image.entries().size(); ++index) {
    if (image.PathOf(index) == "root/secret") {
      ASSERT_TRUE(image.Spans(image.entries()[index], &spans, &err)) << err;
    }
  }
  ASSERT_EQ(spans.size(), 1u);
  std::string spoilt = before;
  spoilt[spans[0].start + 3] ^= 0x01;
  {
    std::fstream out(old_image, std::ios::binary | std::ios::in | std::ios::out);
    out.write(spoilt.data(), static_cast<std::streamsize>(spoilt.size()));
  }
  cramfs::PackStats stats;
  ASSERT_TRUE(cramfs::Pack(work, new_image, &err, &stats)) << err;
  EXPECT_EQ(stats.blocks_copied, 0u);
  EXPECT_TRUE(ReadFile(new_image) == before);
}

TEST_F(CramfsToolsTest, a_record_that_names_another_image_still_packs_the_folders_bytes) {
  MakeOld();
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  SealLater(work);  // every file vouched for as the unpack wrote it
  // Another sound image under the old one's name, its size written into the record beside the
  // SHA-256 of the image unpacked: its blocks must not be taken for the folder's.
  const fs::path other_tree = dir.path() / "other";
  WriteFile(other_tree / "usr/gp2x/skin.png", std::string(6008, 'x'));
  ASSERT_EQ(MakeImage(other_tree, old_image), "");
  cramfs::Image other;
  std::string err;
  ASSERT_TRUE(other.Open(old_image, &err)) << err;
  std::string attributes = ReadFile(cramfs::AttributesPathOf(work));
  const std::size_t line = attributes.find("\nsource ");
  const std::size_t end = attributes.find('\n', line + 1);
  const std::string unpacked_digest = attributes.substr(end - 64, 64);
  attributes.replace(line, end - line,
                     "\nsource " + old_image.string() + " " + std::to_string(other.file_size()) +
                         " " + unpacked_digest);
  WriteFile(cramfs::AttributesPathOf(work), attributes);

  ASSERT_EQ(Pack(work, new_image).status, 0);
  ASSERT_EQ(Unpack(new_image, dir.path() / "again").status, 0);
  EXPECT_EQ(Contents(dir.path() / "again"), Contents(work));
}

TEST_F(CramfsToolsTest, the_largest_file_a_cramfs_image_holds_goes_through_and_one_more_byte_not) {
  std::string largest(16 * 1024 * 1024 - 1, '\0');
  for (std::size_t at = 0; at < largest.size(); at += 97) largest[at] = static_cast<char>(at);
  WriteFile(dir.path() / "tree/usr/big.bin", largest);
  ASSERT_EQ(MakeImage(dir.path() / "tree", old_image), "");
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  EXPECT_TRUE(ReadFile(work / "usr/big.bin") == largest);
  ASSERT_EQ(Pack(work, new_image).status, 0);
  EXPECT_TRUE(ReadFile(new_image) == ReadFile(old_image));

  WriteFile(new_image, "earlier image");
  WriteFile(work / "usr/big.bin", largest + "!");
  const CommandResult packed = Pack(work, new_image);
  EXPECT_EQ(packed.status, 1);
  EXPECT_EQ(packed.output, "mkcramfs: " + (work / "usr/big.bin").string() +
                               " is 16777216 bytes; a cramfs image holds files of at most "
                               "16777215\n");
  EXPECT_EQ(ReadFile(new_image), "earlier image");
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
}

// Started by a conversion, the packer writes into the empty staged file beside IMAGE that the
// conversion's journal names, in place, and records it; IMAGE itself, the earlier dump, is the
// conversion's to replace once proven.
TEST_F(CramfsToolsTest, started_by_a_conversion_it_packs_into_the_staged_file_and_records_it) {
  MakeOld();
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  const fs::path staged = dir.path() / "new.dump.staged";
  const fs::path record = dir.path() / "run.written";
  const std::string packer = "PELAGROVE_WRITTEN=" + ShellQuote(record.string()) + " " +
                             ShellQuote((kBin / "mkcramfs.exe").string()) + " -q " +
                             ShellQuote(work.string()) + " " + ShellQuote(new_image.string());
  WriteFile(new_image, "the earlier dump");
  WriteFile(staged, "");
  StartedConversion run;
  run.base_dir = dir.path().string() + "/";
  run.new_dump = new_image.string();
  std::string why;
  ASSERT_TRUE(platform::IdentityOf(staged, &run.staged, &why)) << why;
  ASSERT_TRUE(RunFolder(run.base_dir).WriteJournal(run, &why)) << why;
  const CommandResult packed = RunShell(packer);
  ASSERT_EQ(packed.status, 0) << packed.output;
  EXPECT_TRUE(ReadFile(staged) == ReadFile(old_image));
  EXPECT_EQ(ReadFile(new_image), "the earlier dump");
  platform::FileIdentity written;
  ASSERT_TRUE(platform::IdentityOf(staged, &written, &why)) << why;
  EXPECT_TRUE(written.SameFileAs(run.staged));
  EXPECT_EQ(ReadFile(record), platform::IdentityText(written));

  // Anything but the empty file the conversion made is never written: not even an empty file
  // that stands at its name while the one the journal names lies elsewhere.
  fs::rename(staged, dir.path() / "made elsewhere");
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {{"missing", [] {}},
                        {"a file of the user's", [&] { WriteFile(staged, "the user's notes"); }},
                        {"an empty file of the user's", [&] { WriteFile(staged, ""); }},
                        {"a link", [&] {
                           WriteFile(dir.path() / "victim", "");
                           fs::create_symlink(dir.path() / "victim", staged);
                         }},
                        {"the made file, with no journal", [&] {
                           fs::copy_file(dir.path() / "made elsewhere", staged);
                           RunFolder(run.base_dir).DropJournal();
                         }}};
  for (const Case& c : cases) {
    fs::remove(staged);
    fs::remove(record);
    fs::remove(dir.path() / "victim");
    c.arrange();
    const std::string before = fs::exists(fs::symlink_status(staged)) ? ReadFile(staged) : "";
    EXPECT_EQ(RunShell(packer).status, 1) << c.name;
    EXPECT_EQ(fs::exists(fs::symlink_status(staged)) ? ReadFile(staged) : "", before) << c.name;
    EXPECT_FALSE(fs::exists(record)) << c.name;
    EXPECT_EQ(ReadFile(new_image), "the earlier dump") << c.name;
  }
  EXPECT_EQ(ReadFile(dir.path() / "victim"), "");
}

// Files of every size a file's data takes, over many jobs of blocks: empty, one byte, one block
// exactly and one byte more, zeros, a file of 300 blocks with blocks of zeros and its copy, and
// many small files.
void WriteFilesOfEverySize(const fs::path& root) {
  std::string blocks(300 * 4096, '\0');
  for (std::size_t at = 0; at < blocks.size(); ++at)
    if (at / 4096 % 5 != 2) blocks[at] = static_cast<char>(1 + ((at * at) >> 9) % 255);
  WriteFile(root / "big.bin", blocks);
  WriteFile(root / "copy/big.bin", blocks);
  WriteFile(root / "empty", "");
  WriteFile(root / "one_byte", "1");
  WriteFile(root / "one_block", blocks.substr(4096, 4096));
  WriteFile(root / "one_block_and_a_byte", blocks.substr(4096, 4097));
  WriteFile(root / "zeros", std::string(3 * 4096 + 5, '\0'));
  for (int i = 0; i < 300; ++i)
    WriteFile(root / "small" / std::to_string(i), blocks.substr(i * 7, 1 + i * 7));
}

TEST_F(CramfsToolsTest, one_thread_packs_byte_for_byte_what_many_threads_pack) {
  WriteFilesOfEverySize(dir.path() / "tree");
  ASSERT_EQ(MakeImage(dir.path() / "tree", old_image, "-z"), "");
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  const std::string expected = ReadFile(old_image);
  // With the old image there its blocks are copied; without it every block is compressed.
  for (const bool copied : {true, false}) {
    if (!copied) fs::rename(old_image, dir.path() / "gone.dump");
    for (const std::string threads : {"1", "", "2", "5"}) {
      fs::remove(new_image);
      const CommandResult packed = Pack(
          work, new_image,
          threads.empty() ? "env -u PELAGROVE_PACK_THREADS" : "PELAGROVE_PACK_THREADS=" + threads);
      ASSERT_EQ(packed.status, 0) << packed.output;
      EXPECT_TRUE(ReadFile(new_image) == expected)
          << (copied ? "copied" : "compressed") << " on threads: \"" << threads << "\"";
    }
  }
}

TEST(PackThreadsTest, a_positive_integer_is_the_number_anything_else_one_per_core) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const struct {
    const char* setting;
    unsigned threads;
  } cases[] = {{"1", 1},      {"7", 7},      {"64", 64},    {nullptr, cores},
               {"", cores},   {"0", cores},  {"-2", cores}, {"+2", cores},
               {" 2", cores}, {"2 ", cores}, {"2x", cores}, {"99999999999999999999", cores}};
  for (const auto& c : cases)
    EXPECT_EQ(cramfs::PackThreads(c.setting), c.threads) << (c.setting ? c.setting : "unset");
}

TEST_F(CramfsToolsTest, a_name_longer_than_a_cramfs_name_is_named_and_nothing_is_written) {
  MakeOld();
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  const std::string name(253, 'n');
  WriteFile(work / name, "x");
  const CommandResult packed = Pack(work, new_image);
  EXPECT_EQ(packed.status, 1);
  EXPECT_EQ(packed.output, "mkcramfs: " + (work / name).string() +
                               ": the name is longer than the 252 bytes a cramfs image holds\n");
  EXPECT_FALSE(fs::exists(new_image));
}

TEST_F(CramfsToolsTest, operands_are_taken_by_position_so_a_name_like_an_option_is_a_file) {
  MakeOld();
  CurrentDirGuard back;
  fs::current_path(dir.path());
  fs::rename(old_image, dir.path() / "-x");
  const std::string cramfsck = ShellQuote((kBin / "cramfsck").string());
  const std::string mkcramfs = ShellQuote((kBin / "mkcramfs.exe").string());
  ASSERT_EQ(RunShell(cramfsck + " -x --help -x").status, 0);
  EXPECT_TRUE(fs::is_regular_file("--help.cramfs-attributes"));
  ASSERT_EQ(RunShell(mkcramfs + " -q --help -q").status, 0);
  EXPECT_TRUE(ReadFile("-q") == ReadFile("-x"));
  for (const std::string wrong : {"", "-x", "-x a", "-x a b c", "-q a b", "--help a b"}) {
    const CommandResult result = RunShell(cramfsck + " " + wrong);
    EXPECT_EQ(result.status, 2) << wrong;
    EXPECT_EQ(result.output, "usage: cramfsck -x DIR IMAGE\n") << wrong;
  }
  const CommandResult result = RunShell(mkcramfs + " -x a b");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, "usage: mkcramfs.exe -q DIR IMAGE\n");
}

TEST_F(CramfsToolsTest, an_existing_folder_is_refused_and_left_as_it_was) {
  MakeOld();
  WriteFile(work / "mine.txt", "mine");
  const CommandResult result = Unpack(old_image, work);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "cramfsck: " + work.string() + " exists already; name a new folder\n");
  EXPECT_EQ(ReadFile(work / "mine.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
}

// An image made of a small tree, its bytes changed by a case and the CRC made right again, so
// that only the reader's own checks can find the fault.
struct HostileImage {
  const char* name;
  std::function<void(std::string& bytes, const cramfs::Image& image)> spoil;
  const char* says;  // a part of the error
};

void PrintTo(const HostileImage& hostile, std::ostream* out) { *out << hostile.name; }

class HostileImageTest : public CramfsToolsTest,
                         public ::testing::WithParamInterface<HostileImage> {};


// The place of an entry's inode in the image.
std::size_t InodeAt(const cramfs::Image& image, const std::string& path) {
  const auto& entries = image.entries();
  for (std::size_t index = 1; index < entries.size(); ++index) {
    if (image.PathOf(index) != path) continue;
    const cramfs::Entry& folder = entries[entries[index].parent];
    std::size_t at = folder.offset;
    for (std::size_t child = folder.first_child; child < index; ++child)
      at += 12 + cramfs::RoundUp(entries[child].name.size(), 4);
    return at;
  }
  ADD_FAILURE() << "no entry " << path;
  return 0;
}

const cramfs::Entry& EntryAt(const cramfs::Image& image, const std::string& path) {
  for (std::size_t index = 0; index < image.entries().size(); ++index)
    if (image.PathOf(index) == path) return image.entries()[index];
  ADD_FAILURE() << "no entry " << path;
  return image.entries()[0];
}

void PutWord(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The old image spoilt as `hostile` says, its CRC made right again: the unpack refuses it with a
// clear error and makes no folder.
void ExpectRefusedOnceSpoiled(const fs::path& old_image, const fs::path& work,
                              const HostileImage& hostile) {
  cramfs::Image image;
  std::string err;
  ASSERT_TRUE(image.Open(old_image, &err)) << err;
  std::string bytes = ReadFile(old_image);
  hostile.spoil(bytes, image);
  PutWord(bytes, 32, 0);
  PutWord(bytes, 32,
          static_cast<std::uint32_t>(
              crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())));
  WriteFile(old_image, bytes);

  const CommandResult result = Unpack(old_image, work);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find(hostile.says), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(work));
}

TEST_P(HostileImageTest, gets_a_clear_error_and_leaves_no_folder) {
  const fs::path tree = dir.path() / "tree";
  std::string noise(5000, '\0');
  for (std::size_t at = 0; at < noise.size(); ++at) noise[at] = static_cast<char>(at * 7919 >> 3);
  WriteFile(tree / "big.bin", noise + noise);
  WriteFile(tree / "aa", "first");
  WriteFile(tree / "ab", "second");
  WriteFile(tree / "sub/small.bin", noise);
  ASSERT_EQ(MakeImage(tree, old_image), "");
  ExpectRefusedOnceSpoiled(old_image, work, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    EachFault, HostileImageTest,
    ::testing::Values(
        HostileImage{"a_name_with_a_slash",
                     [](std::string& bytes, const cramfs::Image& image) {
                       bytes[InodeAt(image, "ab") + 12] = '/';
                     },
                     "holds an entry whose name no folder can hold"},
        HostileImage{"a_name_of_two_dots",
                     [](std::string& bytes, const cramfs::Image& image) {
                       bytes.replace(InodeAt(image, "ab") + 12, 2, "..");
                     },
                     "holds an entry whose name no folder can hold"},
        HostileImage{"a_name_twice",
                     [](std::string& bytes, const cramfs::Image& image) {
                       bytes[InodeAt(image, "ab") + 13] = 'a';
                     },
                     "holds \"aa\" twice"},
        HostileImage{"a_folder_that_lists_its_parent",
                     [](std::string& bytes, const cramfs::Image& image) {
                       const std::size_t at = InodeAt(image, "sub") + 8;
                       std::uint32_t word = 0;
                       std::memcpy(&word, &bytes[at], 4);
                       PutWord(bytes, at, (word & 0x3f) | (76 / 4) << 6);
                     },
                     "lists entries seen before"},
        HostileImage{"a_listing_cut_short",
                     [](std::string& bytes, const cramfs::Image&) {
                       bytes[64 + 4] = 10;  // the root's listing: 10 bytes
                       bytes[64 + 5] = bytes[64 + 6] = 0;
                     },
                     "ends inside an entry"},
        HostileImage{"a_block_pointer_past_the_end",
                     [](std::string& bytes, const cramfs::Image& image) {
                       PutWord(bytes, EntryAt(image, "sub/small.bin").offset, 0xfffffff0);
                     },
                     "has a block outside the image or out of order"},
        HostileImage{"a_block_that_inflates_past_the_block_size",
                     [](std::string& bytes, const cramfs::Image& image) {
                       const cramfs::Entry& small = EntryAt(image, "sub/small.bin");
                       const std::string zeros(1 << 20, '\0');
                       uLongf length = compressBound(zeros.size());
                       std::string bomb(length, '\0');
                       compress2(reinterpret_cast<Bytef*>(bomb.data()), &length,
                                 reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9);
                       bomb.resize(length);
                       bytes.replace(small.offset + 8, bomb.size(), bomb);
                     },
                     "block 0 of \"small.bin\" cannot be decompressed"},
        HostileImage{"unknown_features",
                     [](std::string& bytes, const cramfs::Image&) { bytes[8 + 2] = 0x10; },
                     "name features no kernel knows"}),
    [](const auto& info) { return std::string(info.param.name); });

// How each block of an entry is stored, a letter a block as HandFile::storage gives them.
std::string StorageOf(cramfs::Image& image, const cramfs::Entry& entry) {
  std::vector<cramfs::BlockSpan> spans;
  std::string err, storage;
  EXPECT_TRUE(image.Spans(entry, &spans, &err)) << err;
  for (const cramfs::BlockSpan& span : spans)
    storage += span.uncompressed ? (span.direct ? 'U' : 'u') : (span.direct ? 'C' : 'c');
  return storage;
}

TEST_F(CramfsToolsTest, extended_block_pointers_are_read_as_the_kernel_reads_them) {
  const std::vector<HandFile> files = MixedFiles();
  for (const bool big_endian : {false, true}) {
    WriteFile(old_image, MakeExtendedImage(files, big_endian));
    cramfs::Image image;
    std::string err;
    ASSERT_TRUE(image.Open(old_image, &err)) << err;
    EXPECT_EQ(image.format().flags, kExtendedFlags);
    EXPECT_EQ(image.format().block_size, 4096u);
    for (const HandFile& file : files) {
      const cramfs::Entry& entry = EntryAt(image, file.name);
      std::string data;
      ASSERT_TRUE(image.ReadData(entry, &data, &err)) << err;
      EXPECT_TRUE(data == file.data) << file.name << (big_endian ? " big-endian" : "");
      EXPECT_EQ(StorageOf(image, entry), file.storage) << file.name;
    }
  }
}

TEST_F(CramfsToolsTest, a_real_image_with_extended_block_pointers_unpacks) {
  cramfs::Image image;
  std::string err;
  ASSERT_TRUE(image.Open(kRealExtended, &err)) << err;
  // Its executables' code uncompressed in whole blocks at direct pointers, the rest compressed.
  EXPECT_EQ(StorageOf(image, EntryAt(image, "bin/busybox")),
            std::string(234, 'U') + std::string(123, 'c'));
  EXPECT_EQ(StorageOf(image, EntryAt(image, "bin/ls")), "u");
  ASSERT_EQ(Unpack(kRealExtended, work).status, 0);
  const std::string busybox = ReadFile(work / "bin/busybox");
  EXPECT_EQ(busybox.size(), 1460804u);
  EXPECT_EQ(busybox.substr(0, 4),
            "\x7f"
            "ELF");
  EXPECT_EQ(fs::read_symlink(work / "bin/ls"), "busybox");
}

TEST_F(CramfsToolsTest, an_image_with_extended_block_pointers_packs_again_into_the_same_bytes) {
  for (const bool big_endian : {false, true}) {
    const std::string old_bytes = MakeExtendedImage(MixedFiles(), big_endian);
    WriteFile(old_image, old_bytes);
    fs::remove_all(work);
    fs::remove(cramfs::AttributesPathOf(work));
    fs::remove(new_image);
    ASSERT_EQ(Unpack(old_image, work).status, 0);
    ASSERT_EQ(Pack(work, new_image).status, 0);
    EXPECT_TRUE(ReadFile(new_image) == old_bytes) << (big_endian ? "big-endian" : "little");
    // Compressed anew, without the old image's blocks: the same bytes.
    WriteFile(old_image, "gone");
    fs::remove(new_image);
    ASSERT_EQ(Pack(work, new_image).status, 0);
    EXPECT_TRUE(ReadFile(new_image) == old_bytes) << (big_endian ? "big-endian" : "little");
  }
}

// The real image's writer fills the up to three bytes that align each file's data with what its
// memory held, and leaves a few such bytes after the last file: this packer writes zeros there.
// All else is the same, byte for byte: every block where it was and stored as it was.
TEST_F(CramfsToolsTest, a_real_image_with_extended_block_pointers_packs_again_as_it_was) {
  ASSERT_EQ(Unpack(kRealExtended, work).status, 0);
  ASSERT_EQ(Pack(work, new_image).status, 0);
  const std::string old_bytes = ReadFile(kRealExtended), new_bytes = ReadFile(new_image);
  ASSERT_EQ(new_bytes.size(), old_bytes.size());
  cramfs::Image image;
  std::string err;
  ASSERT_TRUE(image.Open(new_image, &err)) << err;
  std::vector<bool> data(old_bytes.size(), false);  // table and blocks of some file
  for (const cramfs::Entry& entry : image.entries()) {
    if (!cramfs::HasData(entry.kind()) || entry.size == 0) continue;
    std::vector<cramfs::BlockSpan> spans;
    ASSERT_TRUE(image.Spans(entry, &spans, &err)) << err;
    std::fill(data.begin() + entry.offset, data.begin() + entry.offset + 4 * spans.size(), true);
    for (const cramfs::BlockSpan& span : spans)
      std::fill(data.begin() + span.start - (span.direct && !span.uncompressed ? 2 : 0),
                data.begin() + span.end, true);
  }
  std::size_t differ = 0;
  for (std::size_t at = 0; at < old_bytes.size(); ++at) {
    if (old_bytes[at] == new_bytes[at] || (at >= 32 && at < 36)) continue;  // the CRC differs
    EXPECT_FALSE(data[at]) << "byte " << at;
    EXPECT_EQ(new_bytes[at], '\0') << "byte " << at;
    ++differ;
  }
  EXPECT_LT(differ, 100u);
  // Packed again from its own unpack, the new image gives its own bytes back.
  fs::remove_all(work);
  fs::remove(cramfs::AttributesPathOf(work));
  ASSERT_EQ(Unpack(new_image, work).status, 0);
  const fs::path again = dir.path() / "again.dump";
  ASSERT_EQ(Pack(work, again).status, 0);
  EXPECT_TRUE(ReadFile(again) == new_bytes);
}

class HostileExtendedImageTest : public CramfsToolsTest,
                                 public ::testing::WithParamInterface<HostileImage> {};

// The same faults in an image with extended block pointers, made by hand.
TEST_P(HostileExtendedImageTest, gets_a_clear_error_and_leaves_no_folder) {
  WriteFile(old_image, MakeExtendedImage(MixedFiles()));
  ExpectRefusedOnceSpoiled(old_image, work, GetParam());
}

// The pointer of a block of "mixed", as the hand-made image lays it out: U c C hole U.
std::size_t PointerAt(const cramfs::Image& image, std::uint32_t block) {
  return EntryAt(image, "mixed").offset + 4 * block;
}

std::uint32_t WordAt(const std::string& bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(bytes[at + i]);
  return word;
}

INSTANTIATE_TEST_SUITE_P(
    EachFault, HostileExtendedImageTest,
    ::testing::Values(
        HostileImage{"a_direct_pointer_past_the_end",
                     [](std::string& bytes, const cramfs::Image& image) {
                       PutWord(bytes, PointerAt(image, 0),
                               cramfs::kBlockDirect | cramfs::kBlockUncompressed |
                                   static_cast<std::uint32_t>(bytes.size() >> 2));
                     },
                     "has a block outside the image or out of order"},
        HostileImage{"a_direct_pointer_far_past_the_end",
                     [](std::string& bytes, const cramfs::Image& image) {
                       PutWord(bytes, PointerAt(image, 2), cramfs::kBlockDirect | 0x3fffffff);
                     },
                     "has a block outside the image or out of order"},
        HostileImage{"a_length_word_that_runs_past_the_end",
                     [](std::string& bytes, const cramfs::Image& image) {
                       const std::size_t at = bytes.size() - 4;
                       PutWord(bytes, PointerAt(image, 2),
                               cramfs::kBlockDirect | static_cast<std::uint32_t>(at >> 2));
                       bytes[at] = 0x00;
                       bytes[at + 1] = 0x10;  // 4096 bytes from 2 before the end
                     },
                     "has a block outside the image or out of order"},
        HostileImage{"a_length_word_past_what_the_kernel_takes",
                     [](std::string& bytes, const cramfs::Image& image) {
                       const std::size_t at =
                           (WordAt(bytes, PointerAt(image, 2)) & ~cramfs::kBlockFlags) << 2;
                       bytes[at] = 0x01;
                       bytes[at + 1] = 0x20;  // 8193 bytes
                     },
                     "has a block larger than any block is stored"},
        HostileImage{"an_uncompressed_block_larger_than_a_block",
                     [](std::string& bytes, const cramfs::Image& image) {
                       // "link" is stored first: its block may end anywhere before "mixed".
                       const std::size_t table = EntryAt(image, "link").offset;
                       PutWord(bytes, table, cramfs::kBlockUncompressed | (table + 4 + 4097));
                     },
                     "has a block larger than any block is stored"},
        HostileImage{"a_block_after_a_direct_one_that_ends_before_it",
                     [](std::string& bytes, const cramfs::Image& image) {
                       PutWord(bytes, PointerAt(image, 1),
                               WordAt(bytes, PointerAt(image, 0)) << 2 & ~cramfs::kBlockFlags);
                     },
                     "has a block outside the image or out of order"},
        // Read as ends of blocks, the pointers lie far past the end.
        HostileImage{"pointer_flags_without_extended_pointers",
                     [](std::string& bytes, const cramfs::Image&) {
                       bytes[8 + 1] &= ~0x08;  // flags 0x800 cleared
                     },
                     "the data of \"link\" has a block outside the image or out of order"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DamagedAttributes {
  const char* name;
  std::function<void(std::string& text)> spoil;
  const char* says;
};

void PrintTo(const DamagedAttributes& damaged, std::ostream* out) { *out << damaged.name; }

class DamagedAttributesTest : public CramfsToolsTest,
                              public ::testing::WithParamInterface<DamagedAttributes> {};

TEST_P(DamagedAttributesTest, stops_the_pack_before_anything_is_written) {
  MakeOld();
  ASSERT_EQ(Unpack(old_image, work).status, 0);
  std::string text = ReadFile(cramfs::AttributesPathOf(work));
  GetParam().spoil(text);
  WriteFile(cramfs::AttributesPathOf(work), text);
  WriteFile(new_image, "earlier image");
  const CommandResult result = Pack(work, new_image);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "mkcramfs: the attributes file " +
                               cramfs::AttributesPathOf(work).string() +
                               " is damaged: " + GetParam().says + "\n");
  EXPECT_EQ(ReadFile(new_image), "earlier image");
}

void Append(std::string& text, const std::string& line) { text += line + "\n"; }

INSTANTIATE_TEST_SUITE_P(
    EachFault, DamagedAttributesTest,
    ::testing::Values(
        DamagedAttributes{"a_path_up_and_out",
                          [](std::string& t) { Append(t, "entry 20644 0 0 259 ../../etc/x"); },
                          "line 31: a path that leads outside the folder"},
        DamagedAttributes{"an_absolute_path",
                          [](std::string& t) { Append(t, "entry 20644 0 0 259 /etc/x"); },
                          "line 31: a path that leads outside the folder"},
        DamagedAttributes{"an_owner_too_large",
                          [](std::string& t) { Append(t, "entry 100644 70000 0 1 usr/x"); },
                          "line 31: an entry that no cramfs image can hold"},
        DamagedAttributes{"a_line_cut_short", [](std::string& t) { Append(t, "entry 100644 0"); },
                          "line 31: an entry that is not whole"},
        DamagedAttributes{"an_unknown_record", [](std::string& t) { Append(t, "run rm -rf /"); },
                          "line 31: unknown record \"run\""},
        DamagedAttributes{"no_format",
                          [](std::string& t) {
                            const std::size_t at = t.find("format ");
                            t.erase(at, t.find('\n', at) + 1 - at);
                          },
                          "the image's format is missing"},
        DamagedAttributes{"a_block_storage_the_format_does_not_have",
                          [](std::string& t) { Append(t, "storage usr/gp2x/keep.cfg U"); },
                          "line 31: a storage of blocks that does not fit its entry"},
        DamagedAttributes{"another_file", [](std::string& t) { t = "garbage\n"; },
                          "line 1: not an attributes file of this program"},
        DamagedAttributes{"a_tail_kept_past_the_bound",
                          [](std::string& t) {
                            Append(t, "tail 99999999 255 " + std::string((32 << 20) + 2, '0'));
                          },
                          "line 31: a tail of more than 16 MiB kept as it stands"},
        DamagedAttributes{"a_dump_past_4_gib",
                          [](std::string& t) { Append(t, "tail 4294967297 255"); },
                          "line 31: a tail that is not whole"},
        DamagedAttributes{"a_tail_of_half_a_byte",
                          [](std::string& t) { Append(t, "tail 9000 255 abc"); },
                          "line 31: a tail that is not whole"},
        DamagedAttributes{"a_fill_past_a_byte", [](std::string& t) { Append(t, "tail 9000 256"); },
                          "line 31: a tail that is not whole"},
        DamagedAttributes{"a_tail_longer_than_its_dump",
                          [](std::string& t) { Append(t, "tail 4 255 0102030405"); },
                          "line 31: a tail that no dump can end with"},
        DamagedAttributes{"kept_bytes_that_start_with_the_fill",
                          [](std::string& t) { Append(t, "tail 9000 255 ff00"); },
                          "line 31: a tail that no dump can end with"},
        DamagedAttributes{"a_uimage_name_cut_short",
                          [](std::string& t) { Append(t, "uimage 1 2 3 5 2 1 0 rootfs"); },
                          "line 31: a uImage header that is not whole"},
        DamagedAttributes{"a_stamp_for_a_folder",
                          [](std::string& t) { Append(t, "written usr/gp2x 1 2 0 3 4"); },
                          "line 31: a written file's stamp that does not fit its entry"},
        DamagedAttributes{"a_stamp_of_another_size",
                          [](std::string& t) { Append(t, "written usr/gp2x/keep.cfg 1 2 5 3 4"); },
                          "line 31: a written file's stamp that does not fit its entry"},
        DamagedAttributes{"a_seal_that_is_no_number",
                          [](std::string& t) { Append(t, "seal soon"); },
                          "line 31: a seal that is not whole"},
        DamagedAttributes{
            "a_uimage_field_past_a_byte",
            [](std::string& t) { Append(t, "uimage 1 2 3 5 2 256 0 " + std::string(32, 'n')); },
            "line 31: a uImage header that is not whole"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CramfsToolsTest, a_folder_without_an_attributes_file_packs_as_mkfs_cramfs_does) {
  WriteFile(work / "usr/gp2x/a.png", "a");
  WriteFile(work / "etc/b", std::string(10000, 'b'));
  fs::create_directories(work / "empty");
  fs::create_symlink("etc/b", work / "link");
  ASSERT_EQ(Pack(work, new_image).status, 0);
  ASSERT_EQ(MakeImage(work, dir.path() / "theirs.dump"), "");
  EXPECT_TRUE(ReadFile(new_image) == ReadFile(dir.path() / "theirs.dump"));
}

}  // namespace
