// make_tree: writes the seeded, repeatable file trees the benchmarks work on.
//   make_tree firmware DIR [MIB]        a firmware-like tree: 40 MiB in 3,000 files, 300 of them
//                                       in usr/gp2x and its subfolders; with MIB, that many
//                                       mebibytes in proportionally more files, the same 300 in
//                                       usr/gp2x
//   make_tree skin DIR COUNT MIN MAX    COUNT skin files of MIN to MAX bytes in a few subfolders;
//                                       the first 200 replace files of usr/gp2x, the rest are new
//   make_tree dirs DIR COUNT            COUNT empty subfolders
//   make_tree noise DIR MIB             MIB mebibytes of bytes that do not compress, in files
//                                       of 15 MiB, for a cramfs image of about that size
// DIR must not exist yet. The same arguments always give the same names, sizes and bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFirmwareFiles = 3000;
constexpr int kGp2xFiles = 300;
constexpr std::uintmax_t kFirmwareMebibytes = 40;

// SplitMix64: small, and the same numbers on every system and library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  // Spread evenly over the logarithm: many small files, a few large ones.
  std::uintmax_t LogUniform(std::uintmax_t low, std::uintmax_t high) {
    const double value = std::exp(std::log(double(low)) + Unit() * std::log(double(high) / low));
    return static_cast<std::uintmax_t>(value);
  }

 private:
  std::uint64_t state_;
};

// Bytes that pack about as well as a firmware's: a third noise (pictures, compressed data),
// two thirds words (scripts, configuration, tables).
void WriteFile(const fs::path& path, std::uintmax_t size, Random& random) {
  static const char* const kWords[] = {"gp2x ", "skin ", "menu ", "icon ", "volume ", "0x1f ",
                                       "\n",    "=",     "init ", "usb ",  "lcd ",    "mp3 "};
  fs::create_directories(path.parent_path());
  std::string bytes;
  bytes.reserve(size + 16);
  while (bytes.size() < size) {
    if (random.Next() % 3 == 0) {
      for (int i = 0; i < 64; ++i) {
        const std::uint64_t noise = random.Next();
        bytes.append(reinterpret_cast<const char*>(&noise), sizeof noise);
      }
    } else {
      for (int i = 0; i < 64; ++i) bytes += kWords[random.Next() % std::size(kWords)];
    }
  }
  bytes.resize(size);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "make_tree: cannot write " << path.string() << "\n";
    std::exit(1);
  }
}

// The skin file names, shared by usr/gp2x and the skin folders so that a skin replaces files.
std::string SkinFileName(int index) {
  static const char* const kFolders[] = {"", "icons/", "menu/", "theme/"};
  char name[32];
  std::snprintf(name, sizeof name, "gp2x%04d.png", index);
  return kFolders[index % 4] + std::string(name);
}

void MakeFirmware(const fs::path& dir, std::uintmax_t mebibytes) {
  static const char* const kFolders[] = {"bin",
                                         "sbin",
                                         "lib",
                                         "lib/modules",
                                         "etc",
                                         "etc/init.d",
                                         "usr/bin",
                                         "usr/lib",
                                         "usr/share/fonts",
                                         "usr/share/locale",
                                         "usr/share/sounds",
                                         "var/lib",
                                         "usr/lib/games",
                                         "mnt/sd/cfg"};
  Random random(2005);
  // Sizes first, scaled to the total, so that the tree holds exactly its mebibytes.
  const int files = static_cast<int>(kFirmwareFiles * mebibytes / kFirmwareMebibytes);
  std::vector<double> weights(files);
  double sum = 0;
  for (double& weight : weights) sum += weight = double(random.LogUniform(1, 10000));
  for (int i = 0; i < files; ++i) {
    const auto size = static_cast<std::uintmax_t>(weights[i] / sum * (mebibytes << 20));
    char name[32];
    std::snprintf(name, sizeof name, "file%04d", i);
    const fs::path path = i < kGp2xFiles ? dir / "usr/gp2x" / SkinFileName(i)
                                         : dir / kFolders[i % std::size(kFolders)] / name;
    WriteFile(path, size, random);
  }
  fs::create_directories(dir / "dev");
  fs::create_directories(dir / "tmp");
}

void MakeSkin(const fs::path& dir, int count, std::uintmax_t low, std::uintmax_t high) {
  Random random(1966 + count);
  // Starting at 100: the first 200 files replace files of usr/gp2x, the others join it.
  for (int i = 0; i < count; ++i)
    WriteFile(dir / SkinFileName(100 + i), random.LogUniform(low, high), random);
}

void MakeDirs(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "folder%05d", (i * 7919) % count);  // not in name order
    fs::create_directory(dir / name);
  }
}

void MakeNoise(const fs::path& dir, std::uintmax_t mebibytes) {
  constexpr std::uintmax_t kFileBytes = 15u << 20;  // below cramfs's 16 MiB per file
  Random random(1999);
  fs::create_directories(dir);
  for (std::uintmax_t left = mebibytes << 20, i = 0; left > 0; ++i) {
    std::string bytes(std::min(left, kFileBytes), '\0');
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      const std::uint64_t noise = random.Next();
      std::memcpy(&bytes[at], &noise, sizeof noise);
    }
    std::ofstream(dir / ("noise" + std::to_string(i)), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    left -= bytes.size();
  }
}

int Usage() {
  std::cerr << "usage: make_tree firmware DIR [MIB] | skin DIR COUNT MIN MAX | dirs DIR COUNT | "
               "noise DIR MIB\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string kind = argv[1];
  const fs::path dir = argv[2];
  if (fs::exists(dir)) {
    std::cerr << "make_tree: " << dir.string() << " exists already\n";
    return 1;
  }
  if (kind == "firmware" && (argc == 3 || argc == 4)) {
    MakeFirmware(dir, argc == 4 ? std::stoull(argv[3]) : kFirmwareMebibytes);
  } else if (kind == "skin" && argc == 6) {
    MakeSkin(dir, std::stoi(argv[3]), std::stoull(argv[4]), std::stoull(argv[5]));
  } else if (kind == "dirs" && argc == 4) {
    MakeDirs(dir, std::stoi(argv[3]));
  } else if (kind == "noise" && argc == 4) {
    MakeNoise(dir, std::stoull(argv[3]));
  } else {
    return Usage();
  }
  return 0;
}
