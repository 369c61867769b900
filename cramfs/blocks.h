// One block of a file's data, compressed and back: each block is a zlib stream of its own.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>

namespace cramfs {

// A zlib stream kept for many blocks, reset for each: setting one up afresh costs more than the
// block, as its tables are allocated and cleared each time. Reset, it gives the same bytes. One
// thread uses it at a time, and its owner destroys it: not thread_local, since with mingw-w64's
// emulated TLS a thread's thread_local objects are freed before their destructors run when the
// thread ends, and deflateEnd would then read freed memory.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater();

  // zlib at its default level, as util-linux's mkfs.cramfs compresses: the same input gives the
  // same bytes as that tool. "" when zlib finds no memory.
  std::string Compress(const unsigned char* data, std::size_t size);
  // The same, appended to `out`; false when zlib finds no memory.
  bool CompressOnto(const unsigned char* data, std::size_t size, std::string* out);

 private:
  z_stream stream_{};
  bool ready_ = false;
};

class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater();

  // Inflates `size` bytes into exactly `expected` bytes at `out`; false when the block is
  // damaged or would give more or fewer bytes.
  bool Inflate(const unsigned char* data, std::size_t size, unsigned char* out,
               std::size_t expected);

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace cramfs
