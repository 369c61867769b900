// The journal's text: what the judgement of a started conversion needs, written to the run's
// folder before its script starts, so that a conversion whose window was closed, or whose
// program was killed, is judged at the next start; and, once judged, the verdict, until it is
// shown. The files themselves are the staged commit's (RunFolder).
#pragma once

#include <string>
#include <vector>

struct StartedConversion;

std::string JournalText(const StartedConversion& conversion);

// The conversion the text records, marked as read from a journal; false for text that this
// build did not write (damaged, cut short, of another build).
bool ParseJournal(const std::string& text, StartedConversion* conversion);

// Several journals' texts one after the other, and back: the verdicts kept aside. False when any
// of them cannot be read.
bool ParseJournals(const std::string& text, std::vector<StartedConversion>* conversions);
