// entry_metadata.h -- an entry's modification time and Unix permission bits, and putting them on disk.
//
// The export leaves every file with the time it was written and the
// permissions a new file gets; a host that asks for it (ExtractionOptions::
// restoreTimesAndModes) gets what the archive records, as Info-ZIP unzip
// restores it:
// - the time from the extended timestamp extra field (0x5455) of the central
//   record when it gives the modification time, else from the DOS date and
//   time, which are local time;
// - for an entry made on a Unix host (the high byte of "version made by" is
//   3), the permission bits of the upper half of its external attributes,
//   0777 only: never setuid, setgid or sticky. Platforms without them
//   (Windows) keep their own.
// Directories get theirs after their contents are written: a file made in
// a directory changes the directory's time, so PendingDirectories keeps
// them to the end of the walk and applies the deepest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/common/zip_records.h"

namespace zrvarn {

// The header id of the extended timestamp extra field.
using zip_records::kExtendedTimestampId;

struct EntryMetadata {
  std::optional<int64_t> modified;  // seconds since 1970-01-01 UTC
  std::optional<uint32_t> mode;     // permission bits, 0777 at most
};

// The modification time that an extended timestamp field in extra (a whole
// extra field of size bytes) gives; nullopt when none does.
std::optional<int64_t> ExtendedModificationTime(const unsigned char* extra, size_t size);

// A DOS date and time (date in the high 16 bits) read as local time, as
// seconds since 1970-01-01 UTC; nullopt for a date that names no day.
std::optional<int64_t> DosTimeToUnix(uint32_t dosDateTime);

// What to restore of an entry: versionMadeBy, externalAttributes and
// dosDateTime from its central record, extra its central extra field.
EntryMetadata MetadataOf(uint16_t versionMadeBy, uint32_t externalAttributes, uint32_t dosDateTime,
                         const unsigned char* extra, size_t extraSize);

// Puts metadata on the file or directory at path (UTF-8), links followed as
// extraction's writes follow them; what cannot be set is left as it is.
void ApplyMetadata(const std::string& path, const EntryMetadata& metadata);

// The directories of one walk whose metadata wait for their contents.
class PendingDirectories {
 public:
  void Add(std::string path, EntryMetadata metadata);
  // Applies every one, the longest paths (the deepest) first, and forgets them.
  void ApplyAll();

 private:
  std::vector<std::pair<std::string, EntryMetadata>> directories_;
};

}  // namespace zrvarn
