// go_bench OLD_DUMP SKIN_DIR... [benchmark options]: the GO action on its own (the checks, which
// read the whole old dump for its CRC and walk the whole skin folder, the composition, writing
// run.bat, starting the script), once per SKIN_DIR, beside the floor of its checks: one read of
// the old dump through zlib's crc32 and asking the system for the size of every file of the
// folder; the check of a new dump after a run beside the same read; the cost of one system call
// on this machine.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "bench/nothing_starter.h"
#include "cramfs/reader.h"
#include "cramfs/sha256.h"
#include "platform/open_folder.h"
#include "script/conversion.h"
#include "script/judgement.h"
#include "script/cramfs_image.h"
#include "script/inputs.h"

namespace {

namespace fs = std::filesystem;

std::string old_dump_given;  // the cramfs image every GO converts

// A program folder in a fresh temporary folder, with stand-ins for its tools, the old dump and a
// folder for the new one.
class Place {
 public:
  Place() {
    std::string pattern = (fs::temp_directory_path() / "pelagrove-go-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "app");
    fs::create_directories(root_ / "dumps");
    for (const std::string& tool : {kUnpackToolName, kPackToolName})
      fs::copy_file("/bin/true", root_ / "app" / tool);
    base = (root_ / "app").string() + "/";
    old_dump = old_dump_given;
    new_dump = (root_ / "dumps/new.dump").string();
  }
  ~Place() { fs::remove_all(root_); }

  std::string base, old_dump, new_dump;

 private:
  fs::path root_;
};

void Go(benchmark::State& state, const Place& place, const std::string& skin_dir,
        platform::ScriptStarter& starter, Log& log) {
  GoOutcome go = RunGo(place.base, place.old_dump, place.new_dump, skin_dir, starter);
  log = LogLines(go.outcome);
  if (go.outcome.kind != Outcome::Kind::kStarted) {
    state.SkipWithError(log.front().c_str());
    return;
  }
  // The next GO would rightly refuse while this run's journal and staged file stand.
  state.PauseTiming();
  DropStagedNewDump(*go.conversion);
  RunFolder(place.base).DropJournal();
  go.conversion.reset();
  state.ResumeTiming();
}

void GoStartingNothing(benchmark::State& state, const std::string& skin_dir) {
  Place place;
  NothingStarter starter;
  Log log;
  for (auto _ : state) Go(state, place, skin_dir, starter, log);
}

// The system's starter with an interpreter that does nothing: adds starting a process (under
// fakeroot, where it is installed), which GO does not wait for.
void GoStartingANoOpScript(benchmark::State& state, const std::string& skin_dir) {
  Place place;
  fs::copy_file("/bin/true", place.base + kInterpreterName);
  ::unsetenv("DISPLAY");  // no terminal window
  ::unsetenv("WAYLAND_DISPLAY");
  const auto starter = platform::MakeSystemStarter(place.base);
  Log log;
  for (auto _ : state) {
    Go(state, place, skin_dir, *starter, log);
    state.PauseTiming();  // the next GO would rightly refuse while the script runs
    while (starter->IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.ResumeTiming();
  }
}

// The least a size check can do: one fstatat per file, relative to an open folder.
long CountLargeFiles(int folder) {
  DIR* dir = ::fdopendir(folder);
  if (!dir) return ::close(folder), 0;
  long count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) {
      const int sub = ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (sub >= 0) count += CountLargeFiles(sub);
    } else if (struct stat info;
               ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      count += info.st_size >= (1 << 24);
    }
  }
  ::closedir(dir);
  return count;
}

void StatEveryFile(benchmark::State& state, const std::string& skin_dir) {
  for (auto _ : state)
    benchmark::DoNotOptimize(CountLargeFiles(::open(skin_dir.c_str(), O_RDONLY | O_DIRECTORY)));
}

std::uint32_t Crc32OfFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  std::vector<unsigned char> buffer(1 << 20);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
    crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
  std::fclose(file);
  return static_cast<std::uint32_t>(crc);
}

// The floor of GO's checks: the old dump read once through crc32, one fstatat per skin file.
void Crc32AndStatEveryFile(benchmark::State& state, const std::string& skin_dir) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crc32OfFile(old_dump_given));
    benchmark::DoNotOptimize(CountLargeFiles(::open(skin_dir.c_str(), O_RDONLY | O_DIRECTORY)));
  }
}

cramfs::Sha256Digest Sha256OfFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  cramfs::Sha256 hash;
  if (!file) return hash.Final();
  std::vector<unsigned char> buffer(1 << 20);
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
    hash.Update(buffer.data(), n);
  std::fclose(file);
  return hash.Final();
}

// The floor of a pin no one can forge: the old dump read once through SHA-256, one fstatat per
// skin file.
void Sha256AndStatEveryFile(benchmark::State& state, const std::string& skin_dir) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Sha256OfFile(old_dump_given));
    benchmark::DoNotOptimize(CountLargeFiles(::open(skin_dir.c_str(), O_RDONLY | O_DIRECTORY)));
  }
}

// The check of a new dump after a run, on a copy of the old dump that stands for the run's
// staged output: GO's pins of the old dump and of an empty skin, the copy recorded as what the
// packer wrote. A failure would remove the copy only.
void CheckTheNewDump(benchmark::State& state) {
  Place place;
  const std::string staged = place.new_dump + kStagedSuffix;
  fs::copy_file(old_dump_given, staged);
  StartedConversion conversion;
  conversion.base_dir = place.base;
  conversion.old_dump = old_dump_given;
  conversion.new_dump = place.new_dump;
  conversion.skin_dir = place.base + "empty skin";
  fs::create_directory(conversion.skin_dir);
  std::string why;
  CramfsImageCheck check;
  platform::FileIdentity written;
  const auto dumps = platform::OpenFolderAt(fs::path(place.new_dump).parent_path().string(), &why);
  if (!dumps || !StampOldDump(old_dump_given, &conversion.pinned.old_dump, &check, &why) ||
      !platform::IdentityOf(staged, &written, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  conversion.new_dump_folder = dumps->Identity();
  // The first judgement puts the staged copy in place; the later ones judge it there again.
  conversion.staged = written;
  std::ofstream(place.base + kWrittenRecordFileName) << platform::IdentityText(written);
  for (auto _ : state) {
    const Outcome judged = FinishConversion(conversion);
    if (judged.kind != Outcome::Kind::kWritten) {
      state.SkipWithError(LogLines(judged).back().c_str());
      break;
    }
  }
}

// The check's floor: both dumps read and decompressed once (the old dump read twice stands for
// them, as its copy is the new one).
void DecompressBothDumps(benchmark::State& state) {
  for (auto _ : state) {
    for (int dump = 0; dump < 2; ++dump) {
      cramfs::Image image;
      std::string data, why;
      if (!image.Open(old_dump_given, &why)) {
        state.SkipWithError(why.c_str());
        return;
      }
      for (const cramfs::Entry& entry : image.entries())
        if (entry.kind() == cramfs::Kind::kFile && !image.ReadData(entry, &data, &why)) {
          state.SkipWithError(why.c_str());
          return;
        }
      benchmark::DoNotOptimize(data);
    }
  }
}

// What one system call costs on this machine: the unit of the floor above.
void OneSystemCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(::syscall(SYS_getppid));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 3) {
    std::cerr << "usage: go_bench OLD_DUMP SKIN_DIR... [benchmark options]\n";
    return 2;
  }
  old_dump_given = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string skin_dir = argv[i];
    const std::string name = fs::path(skin_dir).filename().string();
    benchmark::RegisterBenchmark(("GoStartingNothing/" + name).c_str(), GoStartingNothing, skin_dir)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("GoStartingANoOpScript/" + name).c_str(), GoStartingANoOpScript,
                                 skin_dir)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("StatEveryFile/" + name).c_str(), StatEveryFile, skin_dir)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Crc32AndStatEveryFile/" + name).c_str(), Crc32AndStatEveryFile,
                                 skin_dir)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Sha256AndStatEveryFile/" + name).c_str(),
                                 Sha256AndStatEveryFile, skin_dir)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("CheckTheNewDump", CheckTheNewDump)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DecompressBothDumps", DecompressBothDumps)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("OneSystemCall", OneSystemCall)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
