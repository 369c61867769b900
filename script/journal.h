// The journal: what the judgement of a started conversion needs, written to the program's
// folder before its script starts, so that a conversion whose window was closed, or whose
// program was killed, is judged at the next start. It stays until the judgement is done, so
// that a judgement cut short is made again; whoever judges holds the program folder's claim, so
// that of two instances of the program only one judges a run at a time.
#pragma once

#include <string>

struct StartedConversion;

bool WriteJournal(const std::string& base_dir, const StartedConversion& conversion,
                  std::string* err);

// Reads the journal in `base_dir`; false when there is none (`err` empty), or with why it
// cannot be read or is damaged (whatever stands at its name: a folder, garbage, a device, a
// journal of another build).
bool ReadJournal(const std::string& base_dir, StartedConversion* conversion, std::string* err);

// Sets a journal that cannot be read aside as run.journal.unread; the line for the log.
std::string SetJournalAside(const std::string& base_dir, const std::string& why);

// Removes the journal once its run has been judged.
void DropJournal(const std::string& base_dir);
