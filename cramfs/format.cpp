#include "cramfs/format.h"

namespace cramfs {

std::uint32_t ByteOrder::Word(const unsigned char* bytes) const {
  if (big_endian)
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
  return std::uint32_t{bytes[3]} << 24 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[1]} << 8 | bytes[0];
}

void ByteOrder::PutWord(std::uint32_t value, unsigned char* bytes) const {
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    bytes[i] = static_cast<unsigned char>(value >> shift);
  }
}

std::uint32_t ByteOrder::Half(const unsigned char* bytes) const {
  return big_endian ? std::uint32_t{bytes[0]} << 8 | bytes[1]
                    : std::uint32_t{bytes[1]} << 8 | bytes[0];
}

void ByteOrder::PutHalf(std::uint32_t value, unsigned char* bytes) const {
  bytes[big_endian ? 0 : 1] = static_cast<unsigned char>(value >> 8);
  bytes[big_endian ? 1 : 0] = static_cast<unsigned char>(value);
}

Inode ByteOrder::Decode(const unsigned char* bytes) const {
  const std::uint32_t first = Word(bytes), second = Word(bytes + 4), third = Word(bytes + 8);
  Inode inode;
  if (big_endian) {
    inode.mode = first >> 16;
    inode.uid = first & 0xffff;
    inode.size = second >> 8;
    inode.gid = second & 0xff;
    inode.name_units = third >> 26;
    inode.offset = (third & 0x3ffffff) * 4;
  } else {
    inode.mode = first & 0xffff;
    inode.uid = first >> 16;
    inode.size = second & 0xffffff;
    inode.gid = second >> 24;
    inode.name_units = third & 0x3f;
    inode.offset = (third >> 6) * 4;
  }
  return inode;
}

void ByteOrder::Encode(const Inode& inode, unsigned char* bytes) const {
  const std::uint32_t units = inode.offset / 4;
  if (big_endian) {
    PutWord(inode.mode << 16 | (inode.uid & 0xffff), bytes);
    PutWord(inode.size << 8 | (inode.gid & 0xff), bytes + 4);
    PutWord(inode.name_units << 26 | (units & 0x3ffffff), bytes + 8);
  } else {
    PutWord((inode.mode & 0xffff) | inode.uid << 16, bytes);
    PutWord((inode.size & 0xffffff) | inode.gid << 24, bytes + 4);
    PutWord((inode.name_units & 0x3f) | units << 6, bytes + 8);
  }
}

}  // namespace cramfs
