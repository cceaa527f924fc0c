// zip_records.h -- the record signatures, flags and little-endian fields that creation and extraction share.
//
// Creation completes the tail of archives with 65535 entries or more, and
// extraction reads it where the archive library gets it wrong; both read and
// write the fields the same way, from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zrvarn::zip_records {

// General-purpose flag bit 11: the entry's name (and comment) is UTF-8.
constexpr uint32_t kUtf8NameFlag = 0x0800;

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;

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
