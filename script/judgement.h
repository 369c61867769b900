// The judgement of a conversion whose script has ended: whether its staged image is the old dump
// plus the skin, made from the inputs GO checked, with no script line failed; then the staged
// commit puts it over New-Dump, or rolls the run back.
#pragma once

#include "script/outcome.h"
#include "script/staged_commit.h"

// kWritten, with the figures the proof found, only when the new dump is proven and stands at
// New-Dump; else kFailed with the first difference found. Safe to call again after it was cut
// short: a run whose proven dump was put in place is proven again.
Outcome FinishConversion(const StartedConversion& conversion);
