// failure_cause.h -- why a call of the library failed, found after the fact for the tool's one line.
//
// The library reports a failure as -1 and its own lines; the tool looks again
// at what the call had before it (the source tree, the target, the archive)
// and names the first cause it can see. It reads archives with the library's
// own code (the end record, extraction's walk run as a check) and walks
// trees with the library's own walk, so that it names what the library met.
// Nothing here writes anything, and nothing but a regular file is read.
#pragma once

#include <functional>
#include <string>

#include "exit_status.h"

namespace zrvarn::cli {

// What the target of a pack held before the call.
enum class TargetBefore { kNothing, kFile };

// The line (without "zrvarn: " and the newline) that says why packing srcDir
// into target failed; empty when no cause can be seen. epub: the mimetype
// file comes first and top-level files of that name are left out.
// The status: kExitUnreadable for a source that cannot be read,
// kExitCannotWrite for a target that cannot be written (also when no other
// cause is seen), kExitEntriesFailed for a file of the tree.
Cause WhyPackingFailed(const std::string& srcDir, const std::string& target, bool epub, TargetBefore before);

// The line that says why extracting archive failed; empty when no cause can
// be seen. Past what the archive's tail shows, the cause is the check's
// first failing entry (archive_testing.h), read as `zrvarn test` reads it.
// Only a regular file is opened. shown: how the line names the archive
// (standard input spooled to a file), the path itself when empty.
// The status: kExitUnreadable for the archive as a whole, kExitEntriesFailed
// (kExitNoMemory) for an entry, kExitCannotWrite when the check finds every
// entry whole (the failure was on disk).
// counts: as for FirstFailingEntry, the entries that a selection extracts.
Cause WhyExtractionFailed(const std::string& archive, const std::string& shown = std::string(),
                          const std::function<bool(const std::string& name)>& counts = nullptr);

// The line that says why listing archive failed, from what the archive's
// file and tail show as WhyExtractionFailed reads them; past that, its
// central directory is damaged (the listing reads every record, the check's
// walk is not run: its lines would go to standard output). The status is
// kExitUnreadable.
Cause WhyListingFailed(const std::string& archive, const std::string& shown = std::string());

// True when something that is neither a regular file nor a directory (a
// FIFO, a device, a socket) is at path.
bool ExistsAsSomethingElse(const std::string& path);

}  // namespace zrvarn::cli
