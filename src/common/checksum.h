// checksum.h -- the CRC-32 of entry data and of names, for packing and extraction alike.
//
// The CRC-32 that ZIP records carry is the one zlib computes (the reflected
// IEEE polynomial, 0xEDB88320). The native build takes it from ISA-L, whose
// folding code runs several times faster than zlib's tables; the Windows DLL
// takes it from zlib, which ISA-L's portable C code does not beat there.
// minizip computes its own CRC-32 for what is written through its write
// path; everything else the library checksums goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zrvarn {

// The CRC-32 of size bytes at data, continuing the CRC-32 crc of the bytes
// before them (0 for none), as zlib's crc32(crc, data, size) gives it.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

inline uint32_t Crc32(std::string_view bytes) { return Crc32(0, bytes.data(), bytes.size()); }

}  // namespace zrvarn
