/*
 * Compresses and expands single blocks with zlib, each block a complete stream of its own. Each
 * object keeps one zlib stream, set up at the first call and reset for later ones, so one object
 * must not be used by two threads at once.
 */
#include "cramfs/blocks.h"

namespace cramfs {

Deflater::~Deflater() {
  if (ready_) deflateEnd(&stream_);
}

// An empty result means failure, since even empty input gives a zlib header.
std::string Deflater::Compress(const unsigned char* data, std::size_t size) {
  std::string out;
  return CompressOnto(data, size, &out) ? out : std::string();
}

bool Deflater::CompressOnto(const unsigned char* data, std::size_t size, std::string* out) {
  if (!ready_)
    ready_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK;
  else if (deflateReset(&stream_) != Z_OK)
    return false;
  if (!ready_) return false;
  const std::size_t start = out->size();
  // Room for the worst case, so one deflate call can finish; trimmed below.
  out->resize(start + deflateBound(&stream_, static_cast<uLong>(size)));
  stream_.next_in = const_cast<Bytef*>(data);
  stream_.avail_in = static_cast<uInt>(size);
  stream_.next_out = reinterpret_cast<Bytef*>(out->data() + start);
  stream_.avail_out = static_cast<uInt>(out->size() - start);
  const bool done = deflate(&stream_, Z_FINISH) == Z_STREAM_END;
  // On failure this restores the old length, leaving the caller's earlier bytes as they were.
  out->resize(start + (done ? stream_.total_out : 0));
  return done;
}

Inflater::~Inflater() {
  if (ready_) inflateEnd(&stream_);
}

bool Inflater::Inflate(const unsigned char* data, std::size_t size, unsigned char* out,
                       std::size_t expected) {
  if (!ready_)
    ready_ = inflateInit(&stream_) == Z_OK;
  else if (inflateReset(&stream_) != Z_OK)
    return false;
  if (!ready_) return false;
  stream_.next_in = const_cast<Bytef*>(data);
  stream_.avail_in = static_cast<uInt>(size);
  // One byte more than expected, so that a block that would give more is caught.
  unsigned char spare = 0;
  stream_.next_out = out;
  stream_.avail_out = static_cast<uInt>(expected);
  int status = inflate(&stream_, Z_FINISH);
  // A full buffer may also mean that only the stream's end is unread; this call lets it finish
  // without giving a byte.
  if (status != Z_STREAM_END && stream_.avail_out == 0) {
    stream_.next_out = &spare;
    stream_.avail_out = 1;
    status = inflate(&stream_, Z_FINISH);
  }
  return status == Z_STREAM_END && stream_.total_out == expected;
}

}  // namespace cramfs
