// The rules of the two dump pickers that do not depend on a window toolkit.
#pragma once

#include <optional>
#include <string>

// The one filter entry of both dump dialogs: its description and its pattern.
inline const std::string kDumpFilterName = "Dumpfiles";
inline const std::string kDumpFilterPattern = "*.dump";

// `name` ending in ".dump" exactly once: the extension is added only when missing (any case).
std::string WithDumpExtension(const std::string& name);

// The save dialog asked before replacing the name it returned, not the name that the extension
// made of it. The name the user must still be asked about, or nullopt when none.
std::optional<std::string> NameToConfirm(const std::string& chosen);
