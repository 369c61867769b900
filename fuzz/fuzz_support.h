// What the fuzz targets share: a scratch folder of their own, an input written to a file there,
// a check that stops the run as a finding, and dumps whose CRCs are made right, so that the
// mutations reach the parsers behind the CRC checks instead of stopping at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

// A folder of this process's own, on a memory file system where there is one, removed at exit.
const std::filesystem::path& ScratchFolder();

// Writes `bytes` to `name` in the scratch folder, replacing what was there; returns its path.
std::filesystem::path WriteScratchFile(const std::string& name, std::string_view bytes);

// A finding: prints `what` and aborts, which libFuzzer reports with the input.
[[noreturn]] void Finding(const std::string& what);
inline void Require(bool holds, const std::string& what) {
  if (!holds) Finding(what);
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The dump with its CRCs made right, as a dump made by a tool would have them: the cramfs
// superblock's (at byte 0 or 512, when its flag says it has one and its size fits), then, when it
// starts with a uImage header, the header's data size, its data's CRC and its own CRC.
std::string WithRightCrcs(std::string dump);

}  // namespace fuzz
