// failure_cause.h -- why a call of the library failed, found after the fact for the tool's one line.
//
// The library reports a failure as -1 and its own lines; the tool looks again
// at what the call had before it (the source tree, the target, the archive)
// and names the first cause it can see. It reads archives with the library's
// own code (the end record, minizip through the archive open hook, the entry
// name rules) and walks trees in the library's order, so that it names what
// the library met. Nothing here writes anything.
#pragma once

#include <string>

namespace zrvarn::cli {

// What the target of a pack held before the call.
enum class TargetBefore { kNothing, kFile };

// The line (without "zrvarn: " and the newline) that says why packing srcDir
// into target failed; empty when no cause can be seen. epub: the mimetype
// file comes first and top-level files of that name are left out.
std::string WhyPackingFailed(const std::string& srcDir, const std::string& target, bool epub, TargetBefore before);

// The line that says why extracting archive failed; empty when no cause can be seen.
std::string WhyExtractionFailed(const std::string& archive);

}  // namespace zrvarn::cli
