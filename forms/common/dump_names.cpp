#include "forms/common/dump_names.h"

#include <cctype>
#include <system_error>

#include "platform/platform.h"

std::string WithDumpExtension(const std::string& name) {
  const std::string extension = ".dump";
  if (name.size() >= extension.size()) {
    const std::string tail = name.substr(name.size() - extension.size());
    bool same = true;
    for (size_t i = 0; i < tail.size(); ++i)
      same = same && std::tolower(static_cast<unsigned char>(tail[i])) == extension[i];
    if (same) return name;
  }
  return name + extension;
}

std::optional<std::string> NameToConfirm(const std::string& chosen) {
  const std::string dump = WithDumpExtension(chosen);
  std::error_code error;
  if (dump == chosen || !std::filesystem::exists(platform::NativePath(dump), error)) return {};
  return dump;
}
