// exit_status.h -- the tool's exit status by cause, the same for every command, and a failure's one line.
#pragma once

#include <string>

namespace zrvarn::cli {

enum ExitStatus : int {
  kExitWhole = 0,          // everything whole
  kExitEntriesFailed = 1,  // some entries failed or were skipped (unsafe, overlapping, conflicting), or matched nothing
  kExitUsage = 2,          // the command line is wrong
  kExitUnreadable = 3,     // the archive (or the source tree) cannot be read: missing, not a ZIP, truncated
  kExitCannotWrite = 4,    // the destination, the target or standard output cannot be written, a full disk included
  kExitNoMemory = 5,       // memory ran out
};

// Why a command failed: its line (without "zrvarn: " and the newline),
// empty when no cause can be seen, and the exit status it calls for.
struct Cause {
  std::string line;
  ExitStatus status = kExitEntriesFailed;
};

}  // namespace zrvarn::cli
