// Cramfs images with extended block pointers, made byte by byte here: no tool at hand writes
// them. Laid out as this program's packer lays out an image, so that packing one unpacked gives
// the same bytes.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cramfs/blocks.h"
#include "cramfs/format.h"

namespace test_support {

struct HandFile {
  std::string name;
  std::uint32_t mode = 0100644;
  std::string data;
  // One letter a block: 'c' compressed, 'u' uncompressed, 'C' and 'U' the same with a direct
  // pointer. An all-zero 'c' block is a hole.
  std::string storage;
};

inline constexpr std::uint32_t kExtendedFlags = cramfs::kFlagFsidVersion2 |
                                                cramfs::kFlagSortedDirs | cramfs::kFlagHoles |
                                                cramfs::kFlagExtBlockPointers;

// A root folder holding `files`, in blocks of 4 KiB.
inline std::string MakeExtendedImage(std::vector<HandFile> files, bool big_endian = false) {
  using namespace cramfs;
  const ByteOrder order{big_endian};
  const std::uint32_t block_size = 4096;
  std::sort(files.begin(), files.end(),
            [](const HandFile& a, const HandFile& b) { return a.name < b.name; });
  std::uint32_t listing = 0;
  for (const HandFile& file : files) listing += kInodeSize + RoundUp(file.name.size(), 4);
  std::string image(kSuperblockSize + listing, '\0');
  auto put = [&](std::size_t at, std::uint32_t value) {
    order.PutWord(value, reinterpret_cast<unsigned char*>(&image[at]));
  };
  std::uint32_t blocks_total = 0;
  std::size_t entry_at = kSuperblockSize;
  for (const HandFile& file : files) {
    const std::uint32_t size = static_cast<std::uint32_t>(file.data.size());
    const std::uint32_t blocks = BlockCount(size, block_size);
    const std::size_t table = image.size();
    image.resize(table + 4 * blocks);
    for (std::uint32_t block = 0; block < blocks; ++block) {
      const std::string chunk = file.data.substr(block * block_size, block_size);
      const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
      const char kind = file.storage.at(block);
      std::uint32_t pointer = 0;
      if (kind == 'U') {
        image.resize(RoundUp(image.size(), block_size));
        pointer = static_cast<std::uint32_t>(image.size() >> 2) | kBlockDirect | kBlockUncompressed;
        image += chunk;
      } else if (kind == 'C') {
        image.resize(RoundUp(image.size(), 4));
        pointer = static_cast<std::uint32_t>(image.size() >> 2) | kBlockDirect;
        const std::string stored = cramfs::Deflater().Compress(bytes, chunk.size());
        unsigned char length[2];
        order.PutHalf(static_cast<std::uint32_t>(stored.size()), length);
        image.append(reinterpret_cast<const char*>(length), 2);
        image += stored;
      } else {
        const bool hole = kind == 'c' && chunk.find_first_not_of('\0') == std::string::npos;
        image += hole ? "" : kind == 'u' ? chunk : cramfs::Deflater().Compress(bytes, chunk.size());
        pointer = static_cast<std::uint32_t>(image.size()) | (kind == 'u' ? kBlockUncompressed : 0);
      }
      put(table + 4 * block, pointer);
    }
    image.resize(RoundUp(image.size(), 4));
    Inode inode;
    inode.mode = file.mode;
    inode.size = size;
    inode.name_units = static_cast<std::uint32_t>(RoundUp(file.name.size(), 4) / 4);
    inode.offset = blocks ? static_cast<std::uint32_t>(table) : 0;
    order.Encode(inode, reinterpret_cast<unsigned char*>(&image[entry_at]));
    image.replace(entry_at + kInodeSize, file.name.size(), file.name);
    entry_at += kInodeSize + RoundUp(file.name.size(), 4);
    blocks_total += blocks;
  }
  image.resize(RoundUp(image.size(), block_size));
  put(0, kMagic);
  put(4, static_cast<std::uint32_t>(image.size()));
  put(8, kExtendedFlags);
  image.replace(16, kSignature.size(), kSignature);
  put(40, blocks_total);
  put(44, static_cast<std::uint32_t>(files.size() + 1));
  image.replace(48, kDefaultName.size(), kDefaultName);
  Inode root;
  root.mode = 040755;
  root.size = listing;
  root.offset = kSuperblockSize;
  order.Encode(root, reinterpret_cast<unsigned char*>(&image[64]));
  put(32, static_cast<std::uint32_t>(
              crc32(0, reinterpret_cast<const Bytef*>(image.data()), image.size())));
  return image;
}

// Bytes that compress but not to nothing, the same on every run.
inline std::string Noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; ++at)
    bytes[at] = static_cast<char>((at * 7919 + seed) >> 3 ^ (at % 13 == 0 ? at : 0));
  return bytes;
}

// A file in every way a block is stored: a direct uncompressed block, a compressed one right
// after it, a direct compressed one, a hole after that, and a direct uncompressed last block
// shorter than a block; a link stored uncompressed; a plain compressed file, and a larger one.
inline std::vector<HandFile> MixedFiles() {
  std::string mixed = Noise(4096, 1) + Noise(4096, 2) + std::string(2000, 'x') + Noise(2096, 3) +
                      std::string(4096, '\0') + Noise(100, 4);
  return {{"mixed", 0100755, mixed, "UcCcU"},
          {"link", 0120777, "mixed", "u"},
          {"plain", 0100644, "hello, plain\n", "c"},
          {"plain.big", 0100644, Noise(20000, 5), "ccccc"}};
}

}  // namespace test_support
