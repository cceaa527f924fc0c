// entry_records.cpp -- parsing central records with their Zip64 fields, and checking local headers.
#include "entry_records.h"

#include <type_traits>

#include "extra_field.h"
#include "src/common/zip_records.h"

namespace zrvarn::entry_records {
namespace {

using zip_records::ReadLittle;

using zip_records::kDiskInZip64;
using zip_records::kInZip64;

// Takes the fields that hold their maximum from the first Zip64 block in extra.
void ReadZip64Values(const unsigned char* extra, size_t size, CentralRecord& record, bool wantUncompressed,
                     bool wantCompressed, bool wantOffset, bool wantDisk) {
  ExtraBlock block;
  // Finding no Zip64 block is not an error: the record then keeps the 32-bit values already
  // parsed, maxima included.
  if (!ExtraBlocks(extra, size).Find(zip_records::kZip64ExtraId, block)) return;
  const unsigned char* value = block.data;
  size_t left = block.size;
  // The block has no tags for its values, so position alone tells them apart. A field that is not
  // wanted uses up no bytes: with only the compressed size and the offset at their maximum, bytes
  // 0 to 7 give the compressed size and bytes 8 to 15 the offset.
  auto take = [&](int bytes, bool wanted, auto& field) {
    if (!wanted || left < static_cast<size_t>(bytes)) return;
    field = static_cast<std::remove_reference_t<decltype(field)>>(ReadLittle(value, bytes));
    value += bytes;
    left -= static_cast<size_t>(bytes);
  };
  take(8, wantUncompressed, record.uncompressedSize);
  take(8, wantCompressed, record.compressedSize);
  take(8, wantOffset, record.localHeaderOffset);
  take(4, wantDisk, record.diskNumber);
}

}  // namespace

std::optional<CentralRecord> ParseCentralRecord(const unsigned char* p, size_t size) {
  // The size test must come first, as it keeps the signature read within the buffer.
  if (size < kCentralFixedSize || ReadLittle(p, 4) != kCentralSignature) return std::nullopt;
  CentralRecord record;
  record.flags = static_cast<uint16_t>(ReadLittle(p + 8, 2));
  record.method = static_cast<uint16_t>(ReadLittle(p + 10, 2));
  record.crc = static_cast<uint32_t>(ReadLittle(p + 16, 4));
  record.compressedSize = ReadLittle(p + 20, 4);
  record.uncompressedSize = ReadLittle(p + 24, 4);
  record.nameSize = static_cast<uint16_t>(ReadLittle(p + 28, 2));
  record.extraSize = static_cast<uint16_t>(ReadLittle(p + 30, 2));
  record.commentSize = static_cast<uint16_t>(ReadLittle(p + 32, 2));
  record.diskNumber = static_cast<uint32_t>(ReadLittle(p + 34, 2));
  record.localHeaderOffset = ReadLittle(p + 42, 4);
  // The check above keeps this subtraction from wrapping. With 14 bytes left, a name of 10 and an
  // extra field of 5 are refused; the comment's length is not counted.
  if (size - kCentralFixedSize < static_cast<size_t>(record.nameSize) + record.extraSize) return std::nullopt;
  // The four comparisons are evaluated before the call, so they see the 32-bit values even though
  // the call overwrites the record.
  ReadZip64Values(p + kCentralFixedSize + record.nameSize, record.extraSize, record,
                  record.uncompressedSize == kInZip64, record.compressedSize == kInZip64,
                  record.localHeaderOffset == kInZip64, record.diskNumber == kDiskInZip64);
  return record;
}

std::optional<LocalLengths> CheckLocalHeader(const unsigned char* p, const CentralRecord& central) {
  if (ReadLittle(p, 4) != kLocalSignature) return std::nullopt;
  const uint64_t flags = ReadLittle(p + 6, 2);
  if (ReadLittle(p + 8, 2) != central.method) return std::nullopt;
  // With this bit set, the writer may leave the CRC and sizes here as zero and put them after the
  // data, so comparing them would refuse good entries.
  if ((flags & kFlagDataDescriptor) == 0) {
    const uint64_t crc = ReadLittle(p + 14, 4);
    const uint64_t compressed = ReadLittle(p + 18, 4);
    const uint64_t uncompressed = ReadLittle(p + 22, 4);
    if (crc != central.crc) return std::nullopt;
    // A maximum here stands for a size in the local Zip64 block, which is not read, while the
    // central value may already be the 64-bit one.
    if (compressed != kInZip64 && compressed != central.compressedSize) return std::nullopt;
    if (uncompressed != kInZip64 && uncompressed != central.uncompressedSize) return std::nullopt;
  }
  LocalLengths lengths;
  lengths.nameSize = static_cast<uint16_t>(ReadLittle(p + 26, 2));
  lengths.extraSize = static_cast<uint16_t>(ReadLittle(p + 28, 2));
  // The extra field's length is returned unchecked, since the local and central extra fields may
  // differ.
  if (lengths.nameSize != central.nameSize) return std::nullopt;
  return lengths;
}

}  // namespace zrvarn::entry_records
