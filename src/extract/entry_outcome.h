// entry_outcome.h -- what one entry step tells the walk over the entries.
//
// The entry step returns 0 when its entry is on disk whole and correct, the
// positive kEntrySkipped when the entry was not extracted but the walk can go
// on, and a negative code (the archive library's UNZ_*, or UNZ_ERRNO for a
// failed write) when the walk has to stop. Skipped and stopped entries alike
// make the extraction as a whole fail; the driver keeps that account.
#pragma once

#include <unzip.h>

namespace zrvarn {

// Written whole and correct, or a directory entry.
constexpr int kEntryDone = 0;
// Not extracted (an unsafe name, an output file that cannot be created); the
// walk goes on. Positive, so it never meets the archive library's codes.
constexpr int kEntrySkipped = 1;

// The process is ending (a signal's handler removed the live files): the
// walk stops where it is, making, moving and printing nothing more.
constexpr int kEntryInterrupted = -1000;

constexpr bool EntryStopsWalk(int outcome) { return outcome < 0; }

}  // namespace zrvarn
