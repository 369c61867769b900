#include "script/cramfs_image.h"

#include <array>
#include <cstring>
#include <fstream>

#include "cramfs/format.h"
#include "cramfs/reader.h"
#include "platform/platform.h"

CramfsImageCheck CheckCramfsImage(const std::string& path) {
  cramfs::Image image;
  std::string why;
  if (!image.Open(platform::NativePath(path), &why)) return {why, 0, 0};
  return {std::nullopt, image.file_size(), image.entries().size(), image.crc()};
}

bool LooksLikeCramfsImage(const std::string& path) {
  std::ifstream in(platform::NativePath(path), std::ios::binary);
  std::array<unsigned char, cramfs::kPadSize + cramfs::kSuperblockSize> head{};
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  const std::size_t read = static_cast<std::size_t>(in.gcount());
  for (const std::size_t start : {std::size_t{0}, std::size_t{cramfs::kPadSize}}) {
    if (start + cramfs::kSuperblockSize > read) break;
    const unsigned char* super = head.data() + start;
    const bool magic = cramfs::ByteOrder{false}.Word(super) == cramfs::kMagic ||
                       cramfs::ByteOrder{true}.Word(super) == cramfs::kMagic;
    if (magic && std::memcmp(super + 16, cramfs::kSignature.data(), cramfs::kSignature.size()) == 0)
      return true;
  }
  return false;
}
