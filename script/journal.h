// The journal: what the judgement of a started conversion needs, written to the program's
// folder before its script starts, so that a conversion whose window was closed, or whose
// program was killed, is judged at the next start. Whoever judges a run takes its journal
// first, by renaming it: of two instances of the program, only one judges the same run.
#pragma once

#include <string>

struct StartedConversion;

bool WriteJournal(const std::string& base_dir, const StartedConversion& conversion,
                  std::string* err);

// Reads the journal in `base_dir`; false when there is none, or it cannot be read or is damaged
// (whatever stands at its name: a folder, garbage, a device).
bool ReadJournal(const std::string& base_dir, StartedConversion* conversion, std::string* err);

// Takes the journal in `base_dir` for this judgement; false when there is none to take, as
// another instance took it. DropJournal removes a taken one once the judgement is done.
bool TakeJournal(const std::string& base_dir);
void DropJournal(const std::string& base_dir);
