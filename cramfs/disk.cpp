/*
 * Converts names between an image's bytes and this disk's paths, and reads whole files into
 * memory. Both conversions go through UTF-8 strings, so the result does not hang on the system's
 * code page.
 */
#include "cramfs/disk.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace cramfs {

namespace fs = std::filesystem;

bool DiskName(const std::string& name, fs::path* path, std::string* err) {
  // Where paths are wide, the conversion throws on bytes that are not UTF-8.
  try {
    *path = fs::path(std::u8string(name.begin(), name.end()));
    return true;
  } catch (const std::exception&) {
    *err = "the name \"" + name + "\" is not UTF-8, which this disk's names need";
    return false;
  }
}

std::string ImageName(const fs::path& name) {
  const std::u8string bytes = name.u8string();
  return std::string(bytes.begin(), bytes.end());
}

std::string Shown(const fs::path& path) { return ImageName(path); }

namespace {

// Streams need not set errno, so zero gets a general text.
std::string Reason() { return errno ? std::strerror(errno) : "input/output error"; }

}  // namespace

bool ReadWholeFile(const fs::path& path, std::string* data, std::string* err) {
  // Cleared so that Reason cannot report an earlier call's error.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *err = "cannot read " + Shown(path) + ": " + Reason();
    return false;
  }
  // Read in one call as long as the file keeps the length it had when opened.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0);
  data->resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  in.read(data->data(), static_cast<std::streamsize>(data->size()));
  // Cuts off what a shorter read left unfilled.
  data->resize(static_cast<std::size_t>(in.gcount()));
  if (in.eof()) in.clear();  // it grew shorter: what it holds now
  // A last, short read fails but still has a count, so its bytes are appended before the loop
  // ends.
  for (char more[4096]; in.read(more, sizeof more) || in.gcount() > 0;)
    data->append(more, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) {
    *err = "cannot read " + Shown(path) + ": " + Reason();
    return false;
  }
  return true;
}

}  // namespace cramfs
