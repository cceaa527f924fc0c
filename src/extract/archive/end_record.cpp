// end_record.cpp -- finding and reading the end-of-central-directory record.
#include "end_record.h"

#include <algorithm>
#include <memory>

#include "src/common/archive_file.h"
#include "src/common/zip_records.h"

namespace zrvarn::end_record {
namespace {

using zip_records::ReadLittle;

uint16_t Little16(const unsigned char* p) { return static_cast<uint16_t>(ReadLittle(p, 2)); }
uint32_t Little32(const unsigned char* p) { return static_cast<uint32_t>(ReadLittle(p, 4)); }

bool HasSignature(const unsigned char* p, uint32_t signature) { return Little32(p) == signature; }

// Parses the record whose signature stands at bytes[index]; the caller has
// checked that kRecordSize bytes are there.
EndRecord ParseAt(const Tail& tail, size_t index) {
  const unsigned char* p = tail.bytes.data() + index;
  EndRecord record;
  record.position = tail.start + index;
  record.diskNumber = Little16(p + 4);
  record.centralDirectoryDisk = Little16(p + 6);
  record.entriesOnDisk = Little16(p + 8);
  record.entries = Little16(p + 10);
  record.centralDirectorySize = Little32(p + 12);
  record.centralDirectoryOffset = Little32(p + 16);
  record.commentLength = Little16(p + 20);
  record.zip64Locator =
      index >= kZip64LocatorSize && HasSignature(p - kZip64LocatorSize, zip_records::kZip64LocatorSignature);
  return record;
}

// Closes a stream opened through an I/O definition with that definition's hook.
class DefinitionStream {
 public:
  DefinitionStream(const zlib_filefunc64_def& definition, const char* path)
      : definition_(definition),
        stream_(definition.zopen64_file(definition.opaque, path,
                                        ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING)) {}
  ~DefinitionStream() {
    if (stream_) definition_.zclose_file(definition_.opaque, stream_);
  }
  DefinitionStream(const DefinitionStream&) = delete;
  DefinitionStream& operator=(const DefinitionStream&) = delete;

  explicit operator bool() const { return stream_ != nullptr; }
  bool Seek(ZPOS64_T offset, int origin) {
    return definition_.zseek64_file(definition_.opaque, stream_, offset, origin) == 0;
  }
  ZPOS64_T Tell() { return definition_.ztell64_file(definition_.opaque, stream_); }
  bool ReadExactly(unsigned char* buffer, size_t size) {
    return definition_.zread_file(definition_.opaque, stream_, buffer, static_cast<uLong>(size)) == size;
  }

 private:
  zlib_filefunc64_def definition_;
  voidpf stream_;
};

}  // namespace

std::optional<Tail> ReadTail(const char* zipPath) {
  DefinitionStream stream(ArchiveFileDefinition(), zipPath);
  if (!stream || !stream.Seek(0, ZLIB_FILEFUNC_SEEK_END)) return std::nullopt;
  const ZPOS64_T size = stream.Tell();
  if (size == static_cast<ZPOS64_T>(-1)) return std::nullopt;
  Tail tail;
  tail.fileSize = size;
  tail.start = size - std::min<ZPOS64_T>(size, kTailSize);
  tail.bytes.resize(static_cast<size_t>(size - tail.start));
  if (!stream.Seek(tail.start, ZLIB_FILEFUNC_SEEK_SET) || !stream.ReadExactly(tail.bytes.data(), tail.bytes.size())) {
    return std::nullopt;
  }
  return tail;
}

std::optional<EndRecord> FindEndRecord(const Tail& tail) {
  const size_t size = tail.bytes.size();
  if (size < 4) return std::nullopt;
  // minizip looks at signatures that start within the final kSearchWindow
  // bytes and takes the one nearest to the end.
  const size_t lowest = size > kSearchWindow ? size - kSearchWindow : 0;
  for (size_t index = size - 4 + 1; index-- > lowest;) {
    if (!HasSignature(tail.bytes.data() + index, zip_records::kEndSignature)) continue;
    if (size - index < kRecordSize) return std::nullopt;
    return ParseAt(tail, index);
  }
  return std::nullopt;
}

bool IsEmptyArchive(const Tail& tail) {
  if (tail.start != 0 || tail.bytes.size() < kRecordSize || !HasSignature(tail.bytes.data(), zip_records::kEndSignature)) {
    return false;
  }
  const EndRecord record = ParseAt(tail, 0);
  return record.diskNumber == 0 && record.centralDirectoryDisk == 0 && record.entriesOnDisk == 0 &&
         record.entries == 0 && record.centralDirectorySize == 0 && record.centralDirectoryOffset == 0 &&
         kRecordSize + record.commentLength == tail.fileSize;
}

namespace {

// The central directory as minizip reads it, or nullopt when that cannot be
// told for sure.
struct Directory {
  uint64_t start = 0;                  // absolute file offset
  std::optional<uint64_t> storedEnd;  // offset plus size as stored, without Zip64 records
};

// minizip's choice between the Zip64 records and the end record. It takes
// the last locator signature starting within the final kSearchWindow bytes
// (not at offset 0), and uses the Zip64 end record only when that locator is
// read whole, names disk 0 of 1 disk, and a Zip64 end record signature stands
// at the offset it holds (taken as absolute). Otherwise it reads the end
// record. The directory is then the size of the chosen record back from it.
//
// We agree with that choice or refuse: a Zip64 locator that minizip takes
// must stand directly before the end record, and the Zip64 end record it
// leads to whole before the locator and within the tail; a locator found
// elsewhere (in a comment, in an entry's data) would move the directory to
// where no ordinary reader looks.
std::optional<Directory> FindDirectory(const Tail& tail) {
  const std::optional<EndRecord> record = FindEndRecord(tail);
  if (!record) return std::nullopt;

  const size_t size = tail.bytes.size();
  const uint64_t windowStart = tail.fileSize - std::min<uint64_t>(tail.fileSize, kSearchWindow);
  std::optional<size_t> locator;
  for (size_t index = size >= 4 ? size - 4 + 1 : 0; index-- > 0;) {
    if (tail.start + index < windowStart || tail.start + index == 0) break;
    if (HasSignature(tail.bytes.data() + index, zip_records::kZip64LocatorSignature)) {
      locator = index;
      break;
    }
  }

  bool zip64 = false;
  uint64_t zip64End = 0;
  if (locator && size - *locator >= kZip64LocatorSize) {
    const unsigned char* p = tail.bytes.data() + *locator;
    zip64End = ReadLittle(p + 8, 8);
    if (Little32(p + 4) == 0 && Little32(p + 16) == 1 && zip64End <= tail.fileSize - std::min<uint64_t>(tail.fileSize, 4)) {
      // Whether minizip finds the Zip64 end record's signature there; a
      // place before the tail cannot be told.
      if (zip64End < tail.start) return std::nullopt;
      zip64 = HasSignature(tail.bytes.data() + (zip64End - tail.start), zip_records::kZip64EndSignature);
    }
  }

  Directory directory;
  if (!zip64) {
    if (record->centralDirectorySize > record->position) return std::nullopt;
    directory.start = record->position - record->centralDirectorySize;
    directory.storedEnd = static_cast<uint64_t>(record->centralDirectoryOffset) + record->centralDirectorySize;
    return directory;
  }
  const uint64_t locatorPosition = tail.start + *locator;
  if (locatorPosition + kZip64LocatorSize != record->position) return std::nullopt;
  if (zip64End + zip_records::kZip64EndSize > locatorPosition) return std::nullopt;
  const uint64_t directorySize = ReadLittle(tail.bytes.data() + (zip64End - tail.start) + 40, 8);
  if (directorySize > zip64End) return std::nullopt;
  directory.start = zip64End - directorySize;
  return directory;
}

}  // namespace

std::optional<uint64_t> CentralDirectoryEnd(const Tail& tail) {
  const std::optional<Directory> directory = FindDirectory(tail);
  return directory ? directory->storedEnd : std::nullopt;
}

std::optional<uint64_t> CentralDirectoryStart(const Tail& tail) {
  const std::optional<Directory> directory = FindDirectory(tail);
  if (!directory) return std::nullopt;
  return directory->start;
}

}  // namespace zrvarn::end_record
