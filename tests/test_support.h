// Small helpers shared by the tests, on both systems: a temporary directory, whole-file reads
// and writes, waiting for what a started process does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/script_run.h"

namespace test_support {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("pelagrove-test-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // The path of `name` inside the directory, as a string.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every file under `root` with its bytes, by its path relative to `root` in UTF-8 with '/'
// between folders; a folder is there as its path ending in '/'.
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::u8string name = entry.path().lexically_relative(root).generic_u8string();
    const std::string key(name.begin(), name.end());
    if (entry.is_directory())
      files[key + "/"] = "";
    else
      files[key] = ReadFile(entry.path());
  }
  return files;
}

inline std::vector<std::string> ReadLines(const fs::path& path) {
  std::istringstream in(ReadFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How many times longer than usual the tests wait for what they start:
// PELAGROVE_TEST_PATIENCE=N where programs run many times slower than on a real machine, as
// under full emulation.
inline int Patience() {
  const char* value = std::getenv("PELAGROVE_TEST_PATIENCE");
  const int patience = value ? std::atoi(value) : 1;
  return patience > 0 ? patience : 1;
}

// Polls until `done` holds or `limit` (times the patience) has passed: started processes run on
// their own.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit * Patience();
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The run of the script at `script` as the program names its files: the lock and the input
// beside it.
inline platform::ScriptRun RunOf(const std::string& script) {
  const std::string folder =
      script.substr(0, script.find_last_of(platform::DirectorySeparators()) + 1);
  return {script, folder + "run.lock", folder + "run.answers", {}};
}

// Restores the process's current directory when it goes out of scope.
class CurrentDirGuard {
 public:
  CurrentDirGuard() : saved_(fs::current_path()) {}
  ~CurrentDirGuard() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

}  // namespace test_support
