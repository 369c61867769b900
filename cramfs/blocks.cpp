#include "cramfs/blocks.h"

#include <zlib.h>

namespace cramfs {

namespace {

// One zlib stream a thread, reset for each block: setting one up afresh costs more than the
// block, as its tables are allocated and cleared each time. Reset, it gives the same bytes.
class Deflater {
 public:
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }

  z_stream* Stream() {
    if (!ready_) ready_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK;
    else if (deflateReset(&stream_) != Z_OK) return nullptr;
    return ready_ ? &stream_ : nullptr;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

class Inflater {
 public:
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }

  z_stream* Stream() {
    if (!ready_) ready_ = inflateInit(&stream_) == Z_OK;
    else if (inflateReset(&stream_) != Z_OK) return nullptr;
    return ready_ ? &stream_ : nullptr;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

thread_local Deflater deflater;
thread_local Inflater inflater;

}  // namespace

std::string CompressBlock(const unsigned char* data, std::size_t size) {
  z_stream* stream = deflater.Stream();
  if (!stream) return {};
  std::string out(deflateBound(stream, static_cast<uLong>(size)), '\0');
  stream->next_in = const_cast<Bytef*>(data);
  stream->avail_in = static_cast<uInt>(size);
  stream->next_out = reinterpret_cast<Bytef*>(out.data());
  stream->avail_out = static_cast<uInt>(out.size());
  if (deflate(stream, Z_FINISH) != Z_STREAM_END) return {};
  out.resize(stream->total_out);
  return out;
}

bool InflateBlock(const unsigned char* data, std::size_t size, unsigned char* out,
                  std::size_t expected) {
  z_stream* stream = inflater.Stream();
  if (!stream) return false;
  stream->next_in = const_cast<Bytef*>(data);
  stream->avail_in = static_cast<uInt>(size);
  // One byte more than expected, so that a block that would give more is caught.
  unsigned char spare = 0;
  stream->next_out = out;
  stream->avail_out = static_cast<uInt>(expected);
  int status = inflate(stream, Z_FINISH);
  if (status != Z_STREAM_END && stream->avail_out == 0) {
    stream->next_out = &spare;
    stream->avail_out = 1;
    status = inflate(stream, Z_FINISH);
  }
  return status == Z_STREAM_END && stream->total_out == expected;
}

}  // namespace cramfs
