#include "cramfs/blocks.h"

#include <zlib.h>

namespace cramfs {

std::string CompressBlock(const unsigned char* data, std::size_t size) {
  uLongf length = compressBound(static_cast<uLong>(size));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, data, static_cast<uLong>(size),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return {};  // only when memory runs out; the caller's check of the result says so
  out.resize(length);
  return out;
}

bool InflateBlock(const unsigned char* data, std::size_t size, unsigned char* out,
                  std::size_t expected) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  // One byte more than expected, so that a block that would give more is caught.
  unsigned char spare = 0;
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(expected);
  int status = inflate(&stream, Z_FINISH);
  if (status != Z_STREAM_END && stream.avail_out == 0) {
    stream.next_out = &spare;
    stream.avail_out = 1;
    status = inflate(&stream, Z_FINISH);
  }
  const bool whole = status == Z_STREAM_END && stream.total_out == expected;
  inflateEnd(&stream);
  return whole;
}

}  // namespace cramfs
