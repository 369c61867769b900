// conversion_floor OLD_DUMP TREE WORK SKIN: the work no conversion can avoid, done as plainly as
// it can be, for the conversion benchmark to be measured against. Reads OLD_DUMP once, writes
// into the new folder WORK a tree of the same names and sizes as TREE (the tree the dump was
// packed from), and compresses the files of SKIN in 4 KiB blocks with zlib, as cramfs stores
// them, on every core. The new image is not written and nothing is removed.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockSize = 4096;

bool ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
  return in.eof();
}

// The bytes do not matter to the disk: the tree is written from one buffer of zeros.
bool WriteTree(const fs::path& tree, const fs::path& work) {
  std::error_code error;
  if (!fs::create_directory(work, error)) return false;
  std::string zeros;
  for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path target = work / fs::relative(it->path(), tree);
    if (it->is_directory()) {
      fs::create_directory(target, error);
    } else {
      const std::uintmax_t size = it->file_size();
      if (zeros.size() < size) zeros.resize(size);
      std::ofstream out(target, std::ios::binary);
      if (!out.write(zeros.data(), static_cast<std::streamsize>(size))) return false;
    }
  }
  return !error;
}

// Returns the compressed size, so that nothing of the work can be left out.
std::uint64_t CompressSkin(const fs::path& skin) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(skin))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::atomic<std::size_t> next = 0;
  std::atomic<std::uint64_t> compressed = 0;
  auto work = [&] {
    std::string bytes;
    std::vector<Bytef> out(compressBound(kBlockSize));
    for (std::size_t index; (index = next++) < files.size();) {
      std::ifstream in(files[index], std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      for (std::size_t at = 0; at < bytes.size(); at += kBlockSize) {
        uLongf length = static_cast<uLongf>(out.size());
        compress2(out.data(), &length, reinterpret_cast<const Bytef*>(bytes.data() + at),
                  static_cast<uLong>(std::min(kBlockSize, bytes.size() - at)),
                  Z_DEFAULT_COMPRESSION);
        compressed += length;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
    pool.emplace_back(work);
  for (std::thread& thread : pool) thread.join();
  return compressed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: conversion_floor OLD_DUMP TREE WORK SKIN\n";
    return 2;
  }
  if (!ReadWhole(argv[1]) || !WriteTree(argv[2], argv[3])) {
    std::cerr << "conversion_floor: cannot read " << argv[1] << " or write " << argv[3] << "\n";
    return 1;
  }
  return CompressSkin(argv[4]) > 0 ? 0 : 1;
}
