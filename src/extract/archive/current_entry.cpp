// current_entry.cpp -- the entry on which an open archive stands, under the name extraction gives it.
#include "current_entry.h"

#include <cstdint>

#include "src/extract/names/entry_name_decoding.h"
#include "src/extract/names/entry_names.h"
#include "src/platform/platform.h"

namespace zrvarn {

// Finds the name under which the archive's current entry is extracted. ReadCurrentEntry fetches
// the stored name and extra field from minizip and passes them to ExtractionName, which decodes
// the name first and then applies the host's path rules. The host is the high byte of version made
// by: 0x031E gives 3.
std::string ExtractionName(uint16_t flags, uint16_t versionMadeBy, std::string_view stored, std::string_view extra) {
  return entry_names::OutputName(entry_names::DecodeEntryName(flags, stored, extra, platform::LegacyNameToUtf8),
                                 static_cast<unsigned>(versionMadeBy >> 8) & 0xFF, platform::kWindowsPathRules);
}

int ReadCurrentEntry(unzFile archive, unz_file_info64& info, std::string& name) {
  int code = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (code != UNZ_OK) return code;
  // The spare byte takes the zero that minizip puts behind a name shorter than its buffer.
  std::string stored(static_cast<size_t>(info.size_filename) + 1, '\0');
  std::string extra(static_cast<size_t>(info.size_file_extra) + 1, '\0');
  code = unzGetCurrentFileInfo64(archive, &info, &stored[0], static_cast<uLong>(stored.size()), &extra[0],
                                 static_cast<uLong>(extra.size()), nullptr, 0);
  // On failure name is left as it was, though info may already be filled.
  if (code != UNZ_OK) return code;
  stored.resize(static_cast<size_t>(info.size_filename));
  extra.resize(static_cast<size_t>(info.size_file_extra));
  name = ExtractionName(static_cast<uint16_t>(info.flag), static_cast<uint16_t>(info.version), stored, extra);
  return UNZ_OK;
}

}  // namespace zrvarn
