// The rules of the two dump pickers that do not depend on a window toolkit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The filter entries of both dump dialogs, the first one chosen at the start: a description
// and its patterns, apart by ';'. Real dumps are also named .img, .bin and .cramfs.
struct FileFilter {
  std::string name;
  std::string patterns;
};
inline const std::vector<FileFilter> kDumpFilters = {
    {"Dumpfiles", "*.dump"}, {"Firmware images", "*.img;*.bin;*.cramfs"}, {"All files", "*"}};

// `name` ending in ".dump" exactly once: the extension is added only when missing (any case).
std::string WithDumpExtension(const std::string& name);

// The save dialog asked before replacing the name it returned, not the name that the extension
// made of it. The name the user must still be asked about, or nullopt when none.
std::optional<std::string> NameToConfirm(const std::string& chosen);

// Asks the user whether the existing file at the path may be replaced; true for yes.
using ConfirmReplace = std::function<bool(const std::string& path)>;

// What New-Dump gets from the name the save dialog returned ("" when cancelled): the name with
// ".dump", or nullopt to leave the field as it is. A dump that the extension names and that
// exists is replaced only when `confirm` says yes, so that none goes without the user's word.
std::optional<std::string> NewDumpName(const std::string& chosen, const ConfirmReplace& confirm);

// Where the two file dialogs open. Where the program's folder is the user's (the run's files lie
// beside the program), there, every time. Elsewhere (an installed program) first in the user's
// `documents`, then in the folder of the file last picked in either dialog.
class DialogFolder {
 public:
  DialogFolder(std::string program_dir, std::string documents, bool program_dir_is_users)
      : follows_picks_(!program_dir_is_users),
        next_(program_dir_is_users ? std::move(program_dir) : std::move(documents)) {}

  const std::string& Next() const { return next_; }
  // A file picked ("" when the dialog was cancelled).
  void Picked(const std::string& file);

 private:
  bool follows_picks_;
  std::string next_;
};

// The three path fields, and where a dropped file or folder goes. Dropped on Old-Dump or
// New-Dump a file fills that field, dropped on Skin-Dir a folder fills it; dropped anywhere else
// on the window a folder fills Skin-Dir and a file Old-Dump. Anything else fills nothing
// (nullopt). A drop only fills a field: it never starts a conversion.
enum class PathField { kOldDump, kNewDump, kSkinDir };
std::optional<PathField> FieldForDrop(std::optional<PathField> dropped_on, bool is_folder);
