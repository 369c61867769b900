/*
 * Decides dump names, the dialogs' next folder and drop targets without touching a window.
 * NewDumpName chains the steps: a cancelled pick ends it, NameToConfirm finds a name to ask about,
 * and a refusal leaves the field alone.
 */
#include "forms/common/dump_names.h"

#include <system_error>

#include "platform/platform.h"
#include "platform/text.h"

std::string WithDumpExtension(const std::string& name) {
  return platform::EndsWithIgnoringCase(name, ".dump") ? name : name + ".dump";
}

std::optional<std::string> NameToConfirm(const std::string& chosen) {
  const std::string dump = WithDumpExtension(chosen);
  std::error_code error;
  if (dump == chosen || !std::filesystem::exists(platform::NativePath(dump), error)) return {};
  return dump;
}

std::optional<std::string> NewDumpName(const std::string& chosen, const ConfirmReplace& confirm) {
  if (chosen.empty()) return std::nullopt;
  if (const auto dump = NameToConfirm(chosen); dump && !confirm(*dump)) return std::nullopt;
  return WithDumpExtension(chosen);
}

void DialogFolder::Picked(const std::string& file) {
  const size_t end = file.find_last_of(platform::DirectorySeparators());
  // Keeps the separator: "/a/b.dump" gives "/a/". A cancelled pick has none and changes nothing.
  if (follows_picks_ && end != std::string::npos) next_ = file.substr(0, end + 1);
}

std::optional<PathField> FieldForDrop(std::optional<PathField> dropped_on, bool is_folder) {
  if (!dropped_on) return is_folder ? PathField::kSkinDir : PathField::kOldDump;
  // Both sides must agree: a file on Skin-Dir compares true with false and is refused.
  if ((*dropped_on == PathField::kSkinDir) != is_folder) return std::nullopt;
  return dropped_on;
}
