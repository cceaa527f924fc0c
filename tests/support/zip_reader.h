// zip_reader.h -- a small ZIP structure reader for byte-layout checks, independent of minizip.
//
// Parses the records of a whole archive held in memory: the end of central
// directory record, the Zip64 end record and locator when present, every
// central directory header and the local header each one points to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zrvarn::test {

struct LocalHeader {
  uint64_t offset = 0;
  uint16_t versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0, compressedSize = 0, uncompressedSize = 0;
  std::string name, extra;
  uint64_t dataOffset = 0;  // just after the name and the extra field
};

struct CentralHeader {
  uint64_t offset = 0;
  uint16_t versionMadeBy = 0, versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0, compressedSize = 0, uncompressedSize = 0;
  uint16_t diskStart = 0, internalAttributes = 0;
  uint32_t externalAttributes = 0, localHeaderOffset = 0;
  std::string name, extra, comment;
};

struct EndRecord {
  uint64_t offset = 0;
  uint16_t disk = 0, directoryDisk = 0, entriesOnDisk = 0, entries = 0;
  uint32_t directorySize = 0, directoryOffset = 0;
  std::string comment;
};

struct Zip64EndRecord {
  uint64_t offset = 0;
  uint64_t recordSize = 0;
  uint16_t versionMadeBy = 0, versionNeeded = 0;
  uint32_t disk = 0, directoryDisk = 0;
  uint64_t entriesOnDisk = 0, entries = 0, directorySize = 0, directoryOffset = 0;
};

struct Zip64Locator {
  uint64_t offset = 0;
  uint32_t disk = 0;
  uint64_t zip64EndOffset = 0;
  uint32_t disks = 0;
};

// The values of a Zip64 extended information extra field (header id 1), in
// the order the APPNOTE gives them; which are present depends on the header.
struct Zip64Extra {
  std::vector<uint64_t> values;
};

struct ZipLayout {
  std::string error;  // empty when every record was found and well formed
  EndRecord end;
  std::optional<Zip64EndRecord> zip64End;
  std::optional<Zip64Locator> locator;
  std::vector<CentralHeader> central;
  std::vector<LocalHeader> local;  // local[i] is the header that central[i] points to

  // Entries and central directory place as the archive's last records give them.
  uint64_t entries() const { return zip64End ? zip64End->entries : end.entries; }
  uint64_t directoryOffset() const { return zip64End ? zip64End->directoryOffset : end.directoryOffset; }
  uint64_t directorySize() const { return zip64End ? zip64End->directorySize : end.directorySize; }
};

ZipLayout ReadZipLayout(const std::string& archive);

// The Zip64 extra field of an extra-field block, if it holds one.
std::optional<Zip64Extra> FindZip64Extra(const std::string& extra);

// The stored bytes of entry i (compressed data as written), taking the
// compressed size from the central header and its Zip64 field.
std::string EntryData(const std::string& archive, const ZipLayout& layout, size_t i);

}  // namespace zrvarn::test
