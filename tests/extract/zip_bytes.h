// zip_bytes.h -- ZIP archives built byte by byte, for names, flags and damage that no tool writes.
//
// The layout is the plain one: local headers with data, the central
// directory, the end record. The offsets of every part are handed back, so a
// test can break exactly the byte it means to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zrvarn::test {

struct RawEntry {
  RawEntry(std::string entryName, std::string content, uint16_t entryMethod = 0, uint16_t entryFlags = 0)
      : name(std::move(entryName)), data(std::move(content)), method(entryMethod), flags(entryFlags) {}

  std::string name;  // stored as is: any bytes, any length up to 0xFFFF
  std::string data;  // the uncompressed content
  uint16_t method;   // 0 stored, 8 deflated here; any other value stores data unchanged
  uint16_t flags;
  std::optional<uint32_t> crc;  // the CRC-32 of data when not given
  std::optional<std::string> stored;  // the bytes stored in place of data's (compressed) form
  uint16_t madeBy = 20;               // version made by: the host system in the high byte (0 DOS, 3 Unix)
  std::string centralExtra;           // the central record's extra field (the local header has none)
  // The central record gives both sizes, the local header's offset and the
  // disk number through a Zip64 field in front of centralExtra, with
  // 0xFFFFFFFF (0xFFFF) in their own fields, as streaming writers may do for
  // any entry; zip64Offset then stands for the offset when given.
  bool zip64Central = false;
  std::optional<uint64_t> zip64Offset;
};

// One block of an extra field: header id, data size, data.
std::string ExtraBlock(uint16_t id, const std::string& data);
// An Info-ZIP Unicode Path extra field (0x7075) naming utf8Name, for a stored name whose CRC-32 is nameCrc.
std::string UnicodePathField(uint32_t nameCrc, const std::string& utf8Name, uint8_t version = 1);

struct RawOptions {
  RawOptions(std::optional<uint16_t> entryCount = std::nullopt, std::string archiveComment = "")
      : count(entryCount), comment(std::move(archiveComment)) {}

  std::optional<uint16_t> count;  // both entry counts of the end record; the number of entries when not given
  std::string comment;            // the archive comment
};

struct RawArchive {
  std::string bytes;
  std::vector<size_t> localHeaders;  // offset of each local header
  std::vector<size_t> dataStarts;    // offset of each entry's stored data
  std::vector<size_t> dataSizes;     // its stored (compressed) size
  std::vector<size_t> centralRecords;
  size_t endRecord = 0;
};

RawArchive BuildZip(const std::vector<RawEntry>& entries, const RawOptions& options = {});

// archive behind stub, as a self-extractor's stub or junk at the start
// leave it: prepended as it is, its stored offsets count from the archive's
// start; with adjustOffsets every offset (a Zip64 field's included) counts
// from the file's, as zip -A adjusts them.
std::string Prepended(const RawArchive& archive, const std::string& stub, bool adjustOffsets);

// Raw deflate (no zlib header), as entries of method 8 hold it. Unfinished,
// the stream ends after a full flush, on a byte boundary, where more blocks
// could follow.
std::string Deflate(const std::string& data, bool finish = true);

uint32_t Crc32(const std::string& data);

}  // namespace zrvarn::test
