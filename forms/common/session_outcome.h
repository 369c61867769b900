// What a conversion session's lines mean for a program that answers in an exit status rather
// than a log: whether GO started a conversion, and whether that conversion wrote the new dump.
#pragma once

#include <string>
#include <vector>

#include "forms/common/session.h"

// Whether GO started a conversion, whose result line Poll then gives: GO's log holds "Done...!"
// exactly then; otherwise its last line says why it did not start.
bool GoStarted(const GoView& view);

// Whether the conversion wrote the new dump: the last line the session gave for it is the
// "New dump written: " line.
bool NewDumpWritten(const std::vector<std::string>& result_lines);
