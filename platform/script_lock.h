// Whether a conversion script is being run: runbat holds an exclusive lock on the script for as
// long as it runs it, and the program probes that lock. Both halves live here so that they
// cannot drift apart. POSIX only.
#pragma once

#include <string>

namespace platform {

// Takes the lock on the script for the rest of this process's life (programs it starts do not
// inherit it); false with why not ("already being run", or the system's reason).
bool HoldScriptLock(const std::string& script_path, std::string* err);

// Whether some process holds the lock on the script now.
bool ScriptLockIsHeld(const std::string& script_path);

}  // namespace platform
