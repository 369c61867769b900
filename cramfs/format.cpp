/*
 * Translates between the bytes of an image or a uImage header and plain numbers. The inode and
 * uImage functions build on ByteOrder's Word and PutWord: inodes follow the image's own byte
 * order, while a uImage header is handled as big-endian. The uImage header carries a CRC over
 * itself, which encoding fills in last and decoding checks before it gives out any field.
 */
#include "cramfs/format.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cramfs {

std::uint32_t ByteOrder::Word(const unsigned char* bytes) const {
  if (big_endian)
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
  return std::uint32_t{bytes[3]} << 24 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[1]} << 8 | bytes[0];
}

void ByteOrder::PutWord(std::uint32_t value, unsigned char* bytes) const {
  // For 0x28cd3d45 the first byte is 0x28 in big-endian order and 0x45 in little-endian order.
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

// Besides the byte order, the place of the fields within each word differs: the field that comes
// first lies in the high bits on big-endian and in the low bits on little-endian. Third word 0x4c3
// on little-endian: the low 6 bits give 3 name units, the rest 19, so the offset is 76.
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

// The reverse of Decode. Values wider than their field lose their high bits without an error, and
// an offset that is no multiple of 4 is rounded down, so the caller must keep to the limits in
// format.h. With 3 name units and offset 76, the third word is 0x4c3 on little-endian and
// 0x0c000013 on big-endian.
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

namespace {

constexpr std::size_t kHeaderCrcOffset = 4;

std::uint32_t Crc(const unsigned char* bytes, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, static_cast<uInt>(size)));
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

}  // namespace

std::string EncodeUImageHeader(const UImageHeader& header, std::uint32_t data_size,
                               std::uint32_t data_crc) {
  // Starts as zeros: the CRC is computed with its own field zero, and a short name is padded with
  // zeros.
  unsigned char bytes[kUImageHeaderSize] = {};
  const ByteOrder order{true};
  order.PutWord(kUImageMagic, bytes);
  order.PutWord(header.time, bytes + 8);
  order.PutWord(data_size, bytes + 12);
  order.PutWord(header.load, bytes + 16);
  order.PutWord(header.entry, bytes + 20);
  order.PutWord(data_crc, bytes + 24);
  bytes[28] = header.os;
  bytes[29] = header.arch;
  bytes[30] = header.type;
  bytes[31] = header.comp;
  // A name past 32 bytes is cut.
  std::memcpy(bytes + 32, header.name.data(), std::min(header.name.size(), kUImageNameSize));
  // Must come last, as it covers every other field.
  order.PutWord(Crc(bytes, sizeof bytes), bytes + kHeaderCrcOffset);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

bool DecodeUImageHeader(const unsigned char* bytes, UImageHeader* header, std::uint32_t* data_size,
                        std::uint32_t* data_crc, std::string* err) {
  const ByteOrder order{true};
  // The CRC was made while its own field was zero, so it is checked on a copy with that field
  // cleared; the caller's bytes stay unchanged. The magic is not compared here.
  unsigned char zeroed[kUImageHeaderSize];
  std::memcpy(zeroed, bytes, sizeof zeroed);
  std::memset(zeroed + kHeaderCrcOffset, 0, 4);
  const std::uint32_t given = order.Word(bytes + kHeaderCrcOffset),
                      made = Crc(zeroed, sizeof zeroed);
  if (given != made) {
    *err = "its uImage header CRC is " + Hex(given) + ", but the header's bytes give " + Hex(made);
    return false;
  }
  header->time = order.Word(bytes + 8);
  *data_size = order.Word(bytes + 12);
  header->load = order.Word(bytes + 16);
  header->entry = order.Word(bytes + 20);
  *data_crc = order.Word(bytes + 24);
  header->os = bytes[28];
  header->arch = bytes[29];
  header->type = bytes[30];
  header->comp = bytes[31];
  // Takes the full 32 bytes, zeros included, so that encoding again gives the same bytes.
  header->name.assign(reinterpret_cast<const char*>(bytes + 32), kUImageNameSize);
  return true;
}

}  // namespace cramfs
