// entry_check.h -- extraction's walk run as a check: every entry decoded and judged, nothing written.
//
// A check runs the same walk, entry step, decoders and rules as extraction,
// with the entries' bytes sunk instead of written; so it passes exactly the
// archives that extraction would extract whole. The rules that depend on
// what is on disk (replacing existing files, the paths the call made) do not
// apply; the unsafe-name and overlap rules, the rule that no entry's path
// meets an earlier entry's of the other kind (claimed_paths.h) and every
// decoding check do. Each
// entry that fails is reported through the check, in place of the line that
// extraction prints for it.
#pragma once

#include <string>

namespace zrvarn {

// Why an entry would not be extracted whole.
enum class EntryFault {
  kUnsafeName,         // extracting it could reach outside the destination
  kOverlapping,        // its archive bytes overlap an earlier entry's or the central directory
  kConflicting,        // an earlier entry's file stands where its path needs a directory, or the reverse
  kUnsupportedMethod,  // its method, or what its data ask for, is not decoded
  kEncrypted,          // nothing is decrypted
  kBadRecord,          // its central record or local header cannot be read or does not agree
  kDamaged,            // its data are not data of its method
  kCrcMismatch,        // decoded whole, but not to the declared size and CRC-32
  kReadFailed,         // the archive could not be read
  kNoMemory,           // memory ran out
};

class EntryCheck {
 public:
  virtual ~EntryCheck() = default;
  // name: the entry's name as extraction decodes it (entry_names::OutputName).
  virtual void Failed(const std::string& name, EntryFault fault) = 0;
};

}  // namespace zrvarn
