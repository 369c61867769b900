/*
 * Reads a session's outcome from its lines: GO's start by a whole-line match, the result by the
 * last line's prefix.
 */
#include "forms/common/session_outcome.h"

#include <algorithm>

bool GoStarted(const GoView& view) {
  return !view.error && std::find(view.log.begin(), view.log.end(), kDoneLine) != view.log.end();
}

bool NewDumpWritten(const std::vector<std::string>& result_lines) {
  return !result_lines.empty() && result_lines.back().starts_with("New dump written: ");
}
