// The CRC-32 the tools check dumps with, against zlib's own: every length around the pieces it
// folds at once, from every alignment, following bytes of any CRC.
#include "cramfs/crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

TEST(CrcTest, gives_what_zlib_gives_for_every_length_and_alignment) {
  std::mt19937 random(33);
  std::vector<unsigned char> bytes(4096 + 64);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  for (std::size_t size = 0; size <= 4096; size += size < 300 ? 1 : 61)
    for (std::size_t at = 0; at < 17; ++at) {
      const std::uint32_t before = random();
      ASSERT_EQ(cramfs::Crc32(before, bytes.data() + at, size),
                crc32(before, bytes.data() + at, static_cast<uInt>(size)))
          << size << " bytes from " << at;
    }
}

TEST(CrcTest, pieces_combined_give_the_crc_of_the_whole_past_4_gib) {
  const std::vector<unsigned char> zeros(1 << 20);
  constexpr int kMebibytes = 4 * 1024 + 1;
  std::uint32_t whole = cramfs::Crc32(0, "head", 4), tail = 0;
  const std::uint32_t head = whole;
  for (int mib = 0; mib < kMebibytes; ++mib) {
    whole = cramfs::Crc32(whole, zeros.data(), zeros.size());
    tail = cramfs::Crc32(tail, zeros.data(), zeros.size());
  }
  EXPECT_EQ(cramfs::CombineCrc(head, tail, std::uint64_t{kMebibytes} << 20), whole);
}

}  // namespace
