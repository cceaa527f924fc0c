// zip_records.h -- the ZIP format's signatures, fixed sizes, flags and little-endian fields, in one place.
//
// Creation and extraction read and write the records the same way, from
// here: creation completes the tail of archives with 65535 entries or more,
// extraction reads the end records, central records, local headers and
// extra fields where the archive library gets them wrong or hides them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zrvarn::zip_records {

// Record signatures.
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;

// The fixed parts of the records: a local header and a central record
// before their name and extra field (and comment), the end records whole
// but for the end record's comment.
constexpr size_t kLocalFixedSize = 30;
constexpr size_t kCentralFixedSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
// The Zip64 end record's size field counts the bytes after itself: all but
// its signature and that field.
constexpr uint64_t kZip64EndRemainder = kZip64EndSize - 12;
// The largest value of a 16-bit length: of a name, an extra field, a block's data.
constexpr size_t kMaxFieldLength = 0xFFFF;

// Version 4.5 of the APPNOTE introduced Zip64: the Zip64 end record's
// versions made by and needed to extract.
constexpr uint16_t kZip64Version = 45;

// General-purpose flag bits.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;  // sizes and CRC-32 follow the data, in a descriptor
constexpr uint16_t kUtf8NameFlag = 0x0800;         // the entry's name (and comment) is UTF-8

// A 32-bit size or offset (16-bit disk number) that holds this stands for
// the value in the Zip64 extra field.
constexpr uint32_t kInZip64 = 0xFFFFFFFF;
constexpr uint16_t kDiskInZip64 = 0xFFFF;
// The count that an end record holds once an archive has 65535 entries or
// more; without Zip64 records it says nothing about the true number.
constexpr uint16_t kOverflowedCount = 0xFFFF;

// Extra-field blocks: a header of id and data size, then the data.
constexpr size_t kExtraBlockHeaderSize = 4;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kExtendedTimestampId = 0x5455;
constexpr uint16_t kUnicodePathFieldId = 0x7075;

// The unsigned little-endian value of bytes bytes (at most 8) at p.
inline uint64_t ReadLittle(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Writes value as bytes little-endian bytes at p; returns the byte after them.
inline unsigned char* WriteLittle(unsigned char* p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i, value >>= 8) *p++ = static_cast<unsigned char>(value & 0xFF);
  return p;
}

}  // namespace zrvarn::zip_records
