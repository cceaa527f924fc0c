// directory_layout.cpp -- where an archive's central records lie.
#include "directory_layout.h"

#include "src/common/zip_records.h"

namespace zrvarn::central_directory {

std::optional<Layout> FindLayout(unzFile archive, const unz_global_info64& global, const end_record::Tail& tail) {
  Layout layout;
  layout.directoryStart = end_record::CentralDirectoryStart(tail);
  if (!layout.directoryStart) return std::nullopt;
  layout.count = global.number_entry;
  // With Zip64 records the count is the true one, and no stored end is given.
  if (layout.count == zip_records::kOverflowedCount) layout.directoryEnd = end_record::CentralDirectoryEnd(tail);
  // Where the archive stands, against where the directory truly begins: the
  // bytes in front of the archive, as minizip counts them.
  layout.firstRecord = unzGetOffset64(archive);
  if (*layout.directoryStart >= layout.firstRecord) layout.bytesBefore = *layout.directoryStart - layout.firstRecord;
  return layout;
}

}  // namespace zrvarn::central_directory
