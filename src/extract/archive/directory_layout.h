// directory_layout.h -- where an archive's central records lie, found once for every walk over them.
//
// minizip opens the archive and tells the stored offset of the first record
// and the count; the archive's tail (end_record.h) tells where the directory
// truly begins in the file. From these come, once, what every walk over the
// records needs:
// - the bytes in front of the archive (a self-extractor's stub, junk at the
//   start): stored offsets are counted from the archive's start, which minizip
//   finds by the directory's size back from its end records, so a stub
//   prepended as it is and one whose offsets were adjusted (zip -A) read alike;
// - the bound of the walk: the count, except for the count 0xFFFF of an end
//   record without Zip64 records, which may stand for any number from 65535 on:
//   then the records are those that start before the directory's stored end.
#pragma once

#include <cstdint>
#include <optional>

#include <unzip.h>

#include "end_record.h"

namespace zrvarn::central_directory {

struct Layout {
  uint64_t bytesBefore = 0;  // add to a stored offset for the file offset
  uint64_t firstRecord = 0;  // stored offset of the first record, as unzGetOffset64 gives it
  uint64_t count = 0;        // the records, unless directoryEnd bounds them
  std::optional<uint64_t> directoryEnd;    // stored offset where the records end, for the overflowed count
  std::optional<uint64_t> directoryStart;  // file offset where the directory begins; no entry's span reaches it

  // True when the record of index index, starting at stored offset start,
  // is one of the directory's.
  bool Holds(uint64_t index, uint64_t start) const { return directoryEnd ? start < *directoryEnd : index < count; }
};

// The layout of the archive that minizip opened, global its global info and
// tail its file's tail, while minizip stands on the first record; nullopt
// when the tail disagrees with minizip's reading of it (end_record.h tells
// when), which every walk refuses as an archive it cannot read.
std::optional<Layout> FindLayout(unzFile archive, const unz_global_info64& global, const end_record::Tail& tail);

}  // namespace zrvarn::central_directory
