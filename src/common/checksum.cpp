// checksum.cpp -- CRC-32 through ISA-L where the build has it, through zlib otherwise.
#include "checksum.h"

#if ZR_VARN_WITH_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

namespace zrvarn {

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  if (size == 0) return crc;  // nothing to read, and data may be null
#if ZR_VARN_WITH_ISAL
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
#else
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
#endif
}

}  // namespace zrvarn
