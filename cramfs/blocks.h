// One block of a file's data, compressed and back: each block is a zlib stream of its own.
#pragma once

#include <cstddef>
#include <string>

namespace cramfs {

// zlib at its default level, as util-linux's mkfs.cramfs compresses: the same input gives the
// same bytes as that tool.
std::string CompressBlock(const unsigned char* data, std::size_t size);

// Inflates `size` bytes into exactly `expected` bytes at `out`; false when the block is damaged
// or would give more or fewer bytes.
bool InflateBlock(const unsigned char* data, std::size_t size, unsigned char* out,
                  std::size_t expected);

}  // namespace cramfs
