// The one error convention of script/, platform/ and tools/: a call that can fail returns true
// when it succeeds; else false, with why in its last argument, `std::string* err`, in words a
// user can act on (the path and the system's reason).
#pragma once

#include <string>
#include <utility>

// For `return Fail("cannot read " + path + ": " + reason, err);`.
inline bool Fail(std::string message, std::string* err) {
  if (err) *err = std::move(message);
  return false;
}
