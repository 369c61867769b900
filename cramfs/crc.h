// CRC-32 as zlib computes it (the polynomial of zip, gzip and cramfs), for the many megabytes a
// conversion checks: where the processor multiplies without carries (PCLMULQDQ), 64 bytes at a
// time are folded into the CRC, about ten times as fast as zlib's table; elsewhere zlib's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cramfs {

// The CRC of `size` bytes at `data` following bytes of CRC `crc` (0 for none), as zlib's crc32.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

// The CRC-32 of two pieces of bytes one after the other, from the CRC of each and the second's
// length: zlib's crc32_combine, for lengths past what its z_off_t holds on every system (32 bits
// on Windows).
std::uint32_t CombineCrc(std::uint32_t first, std::uint32_t second, std::uint64_t second_length);

}  // namespace cramfs
