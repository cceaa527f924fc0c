// entry_records.h -- an entry's central record and local header, read as APPNOTE reads them.
//
// minizip 1.1 compares the 32-bit fields of a central record with
// (unsigned long)-1, which is 2^64 - 1 on 64-bit Linux: there it never reads
// the Zip64 extra field, and an entry of 4 GiB or more, or any entry whose
// writer put its sizes into that field, loses its true sizes and offset. The
// entry step therefore reads these fields itself, the same way in every
// build; minizip still opens the archive and walks its central directory.
// The parsing is pure, on bytes the caller has read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "src/common/zip_records.h"

namespace zrvarn::entry_records {

// The format's constants, as the entry step names them (zip_records.h holds them).
using zip_records::kCentralFixedSize;
using zip_records::kCentralSignature;
using zip_records::kFlagDataDescriptor;
using zip_records::kLocalFixedSize;
using zip_records::kLocalSignature;
using zip_records::kZip64ExtraId;

// What a central record says of its entry, Zip64 values in place.
struct CentralRecord {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t diskNumber = 0;  // the disk on which the entry starts
  uint64_t localHeaderOffset = 0;  // as stored, before any bytes in front of the archive
  uint16_t nameSize = 0;
  uint16_t extraSize = 0;
  uint16_t commentSize = 0;
};

// Parses the central record at record: its kCentralFixedSize bytes, then
// (size permitting) its name and extra field. Each of the compressed size,
// the uncompressed size and the local header offset that holds 0xFFFFFFFF,
// and the disk number when it holds 0xFFFF, is taken from the first Zip64
// extra field, in that field's order (uncompressed size, compressed size,
// offset, disk); a value the field lacks keeps its 32-bit form, as minizip
// keeps it. nullopt when the signature is wrong or size is shorter than the
// fixed part, name and extra field.
std::optional<CentralRecord> ParseCentralRecord(const unsigned char* record, size_t size);

// The lengths a local header gives for what follows its fixed part.
struct LocalLengths {
  uint16_t nameSize = 0;
  uint16_t extraSize = 0;
};

// Checks the local header's fixed part (kLocalFixedSize bytes at header)
// against its central record, as minizip checks it before it reads an entry:
// the signature; the same method; unless flag bit 3 of the local header is
// set, the same CRC-32 and the same sizes where the local field is not
// 0xFFFFFFFF; the same name length. nullopt when any check fails.
std::optional<LocalLengths> CheckLocalHeader(const unsigned char* header, const CentralRecord& central);

}  // namespace zrvarn::entry_records
