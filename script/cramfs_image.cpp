#include "script/cramfs_image.h"

#include "cramfs/reader.h"
#include "platform/platform.h"

CramfsImageCheck CheckCramfsImage(const std::string& path) {
  cramfs::Image image;
  std::string why;
  if (!image.Open(platform::NativePath(path), &why)) return {why, 0, 0};
  return {std::nullopt, image.file_size(), image.entries().size(), image.crc()};
}
