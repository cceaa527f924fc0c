// zip64_end_records.cpp -- the Zip64 end records of archives with 65535 entries or more.
//
// minizip 1.1 writes the Zip64 end of central directory record and locator
// only when the central directory starts at or beyond 4 GiB. With more entries
// than the 16-bit counts hold it writes 0xFFFF there and nothing else, and a
// reader that trusts the count sees only 65535 entries. This completes such an
// archive after zipClose: the end record is moved back by the 76 bytes of the
// Zip64 record and its locator, which carry the true count (APPNOTE 4.3.14,
// 4.3.15). The central directory and everything before it stay as written.
#include <climits>
#include <cstdio>
#include <cstring>

#include "create.h"
#include "src/common/handles.h"
#include "src/boundary/result.h"
#include "src/boundary/tool_library.h"
#include "src/common/zip_records.h"

namespace zrvarn {

namespace {

using namespace zip_records;

uint32_t Get(const unsigned char* p, int bytes) { return static_cast<uint32_t>(ReadLittle(p, bytes)); }

int Failed() {
  ReportArchiveFailure(ZIP_ERRNO, "CompleteZip64EndRecords");
  return kArchiveWriteFailed;
}

}  // namespace

int CompleteZip64EndRecords(const char* archivePath, uint64_t entries) {
  if (entries < kOverflowedCount) return kOk;

  UniqueFile file(ZRfopen(archivePath, "r+b"));
  if (!file) return Failed();
  unsigned char end[kEndSize];
  if (std::fseek(file.get(), -static_cast<long>(kEndSize), SEEK_END) != 0 ||
      std::fread(end, 1, kEndSize, file.get()) != kEndSize) {
    return Failed();
  }
  const long fileSize = std::ftell(file.get());
  if (Get(end, 4) != kEndSignature || Get(end + 8, 2) != kOverflowedCount || Get(end + 10, 2) != kOverflowedCount ||
      Get(end + 20, 2) != 0 || fileSize < 0) {
    return Failed();
  }
  const uint32_t directorySize = Get(end + 12, 4);
  const uint32_t directoryOffset = Get(end + 16, 4);
  if (directoryOffset == kInZip64) return kOk;  // the archive library wrote the Zip64 records itself
  const uint64_t endOffset = static_cast<uint64_t>(directoryOffset) + directorySize;
  if (endOffset + kEndSize != static_cast<uint64_t>(fileSize) || endOffset > static_cast<uint64_t>(LONG_MAX)) {
    return Failed();
  }

  unsigned char tail[kZip64EndSize + kZip64LocatorSize + kEndSize];
  unsigned char* p = tail;
  p = WriteLittle(p, kZip64EndSignature, 4);
  p = WriteLittle(p, kZip64EndRemainder, 8);
  p = WriteLittle(p, kZip64Version, 2);  // made by
  p = WriteLittle(p, kZip64Version, 2);  // needed to extract
  p = WriteLittle(p, 0, 4);              // this disk
  p = WriteLittle(p, 0, 4);              // disk of the central directory
  p = WriteLittle(p, entries, 8);        // entries on this disk
  p = WriteLittle(p, entries, 8);        // entries in all
  p = WriteLittle(p, directorySize, 8);
  p = WriteLittle(p, directoryOffset, 8);
  p = WriteLittle(p, kZip64LocatorSignature, 4);
  p = WriteLittle(p, 0, 4);          // disk of the Zip64 end record
  p = WriteLittle(p, endOffset, 8);  // where the Zip64 end record starts
  p = WriteLittle(p, 1, 4);          // disks in all
  std::memcpy(p, end, kEndSize);  // the end record itself, counts 0xFFFF as written

  if (std::fseek(file.get(), static_cast<long>(endOffset), SEEK_SET) != 0 ||
      std::fwrite(tail, 1, sizeof tail, file.get()) != sizeof tail) {
    return Failed();
  }
  if (std::fclose(file.release()) != 0) return Failed();
  return kOk;
}

}  // namespace zrvarn
