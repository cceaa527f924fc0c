// end_record.h -- the archive's end-of-central-directory record, read beside the archive library.
//
// minizip 1.1 hides the record's fields, and gets two archives wrong: it takes
// a record at offset 0 for no record at all, and it reports the 16-bit count
// 0xFFFF of an archive without Zip64 records as the entry count although such
// an archive may hold more entries. The driver reads the record itself for
// these two cases; the parsing is pure, on the bytes at the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/common/zip_records.h"

namespace zrvarn::end_record {

constexpr size_t kRecordSize = zip_records::kEndSize;
constexpr size_t kZip64LocatorSize = zip_records::kZip64LocatorSize;
// How far back from the end of the file minizip looks for the record.
constexpr size_t kSearchWindow = 0xFFFF;
// What ReadTail keeps: the search window, a record starting at its front, and
// a Zip64 locator and end record before that; a file this short is kept whole.
constexpr size_t kTailSize = kSearchWindow + kRecordSize + kZip64LocatorSize + zip_records::kZip64EndSize;

// The last bytes of an archive file.
struct Tail {
  std::vector<unsigned char> bytes;
  uint64_t start = 0;     // file offset of bytes[0]
  uint64_t fileSize = 0;  // bytes.size() + start
};

// The fields of a classic (16/32-bit) end record.
struct EndRecord {
  uint64_t position = 0;  // file offset of its signature
  uint16_t diskNumber = 0;
  uint16_t centralDirectoryDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t entries = 0;
  uint32_t centralDirectorySize = 0;
  uint32_t centralDirectoryOffset = 0;  // as stored, before any prefix data
  uint16_t commentLength = 0;
  bool zip64Locator = false;  // a Zip64 locator's signature stands just before it
};

// The last kTailSize bytes of the file at zipPath (UTF-8), read through the
// archive open hook; nullopt when it cannot be opened, sized or read.
std::optional<Tail> ReadTail(const char* zipPath);

// The record that minizip finds: the last signature in the final
// kSearchWindow bytes, when a whole record follows it.
std::optional<EndRecord> FindEndRecord(const Tail& tail);

// True when the whole file is the end record of an archive with no entries:
// at offset 0, on disk 0, counts, central directory size and offset 0, and a
// comment that fills the rest of the file exactly.
bool IsEmptyArchive(const Tail& tail);

// The central directory as minizip reads it (end_record.cpp tells its
// rules): it takes the Zip64 end record only through a locator that names
// disk 0 of 1 disk and leads to a Zip64 end record signature, and the end
// record otherwise. Both functions give nullopt when the records disagree
// with that reading, which the caller refuses: a locator that minizip takes
// anywhere but directly before the end record, a Zip64 end record that does
// not lie whole before it, sizes that do not fit.

// Where the central directory ends, as an offset in the stored terms that
// unzGetOffset64 uses: offset plus size from the end record, when minizip
// reads that record (with Zip64 records, their count is the true one).
std::optional<uint64_t> CentralDirectoryEnd(const Tail& tail);

// Where the central directory begins, as an absolute file offset (bytes
// before the archive, as in self-extracting archives, included): the size of
// the central directory back from the record that minizip reads. From there
// to the end of the file lie only the directory and the end records.
std::optional<uint64_t> CentralDirectoryStart(const Tail& tail);

}  // namespace zrvarn::end_record
