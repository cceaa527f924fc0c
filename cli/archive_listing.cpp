// archive_listing.cpp -- extraction's walk over the central directory, reading records and names only.
#include "archive_listing.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <unzip.h>

#include "archive_file.h"
#include "command_line.h"
#include "handles.h"
#include "src/extract/archive/archive_reader.h"
#include "src/extract/archive/current_entry.h"
#include "src/extract/archive/end_record.h"
#include "src/extract/archive/entry_records.h"
#include "src/extract/decoding/entry_decoder.h"
#include "src/extract/output/entry_metadata.h"

namespace zrvarn::cli {
namespace {

// minizip reports this count for 65535 entries or more without Zip64 records.
constexpr ZPOS64_T kOverflowedCount = 0xFFFF;
constexpr size_t kDirectoryWindowSize = 64 * 1024;

// The entry on which archive stands, read as the entry step reads it.
bool ReadEntry(unzFile archive, ArchiveReader& directory, uint64_t bytesBefore, ListedEntry& listed,
               ZPOS64_T& recordEnd) {
  unz_file_info64 info{};
  if (ReadCurrentEntry(archive, info, listed.name) != UNZ_OK) return false;
  listed.name = WithSlashes(std::move(listed.name));
  const size_t nameSize = static_cast<size_t>(info.size_filename);
  const size_t extraSize = static_cast<size_t>(info.size_file_extra);

  const size_t commentSize = static_cast<size_t>(info.size_file_comment);
  // The comment is read along with the record but left out of size, which covers only what the
  // parser is given. With a 10-byte name and a 24-byte extra field, the extra field starts at
  // kCentralFixedSize + 10 and the comment at kCentralFixedSize + 34.
  const size_t size = entry_records::kCentralFixedSize + nameSize + extraSize;
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[size + commentSize]);
  const ZPOS64_T offset = unzGetOffset64(archive);
  // minizip's offsets leave out bytes placed before the archive, so bytesBefore turns this one
  // into a position in the file.
  if (!directory.ReadAt(bytesBefore + offset, bytes.get(), size + commentSize)) return false;
  const std::optional<entry_records::CentralRecord> central = entry_records::ParseCentralRecord(bytes.get(), size);
  // Sizes that differ from minizip's mean the two readings do not agree on the record, and the
  // offsets computed from them could not be used.
  if (!central || central->nameSize != nameSize || central->extraSize != extraSize) return false;
  const EntryMetadata metadata =
      MetadataOf(static_cast<uint16_t>(info.version), static_cast<uint32_t>(info.external_fa),
                 static_cast<uint32_t>(info.dosDate), bytes.get() + entry_records::kCentralFixedSize + nameSize, extraSize);
  listed.versionMadeBy = static_cast<uint16_t>(info.version);
  listed.modified = metadata.modified;
  listed.mode = metadata.mode;
  listed.comment.assign(reinterpret_cast<const char*>(bytes.get() + size), commentSize);

  // These come from the record parsed here, while the version, attributes and date above came from
  // minizip's info.
  listed.method = central->method;
  listed.flags = central->flags;
  listed.crc = central->crc;
  listed.compressedSize = central->compressedSize;
  listed.uncompressedSize = central->uncompressedSize;
  // Kept in minizip's offsets, without bytesBefore, because ListArchive compares it with
  // directoryEnd just as it does unzGetOffset64.
  recordEnd = offset + size + central->commentSize;
  return true;
}

}  // namespace

bool ListArchive(const std::string& path, std::vector<ListedEntry>& entries) {
  entries.clear();
  const std::optional<end_record::Tail> tail = end_record::ReadTail(path.c_str());
  if (!tail) return false;
  zlib_filefunc64_def definition = ArchiveFileDefinition();
  UnzipReader archive(unzOpen2_64(path.c_str(), &definition));
  // An archive without entries still counts as listed when minizip does not open it, provided the
  // tail shows an empty end record.
  if (!archive) return end_record::IsEmptyArchive(*tail);
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) return false;
  const std::optional<uint64_t> directoryStart = end_record::CentralDirectoryStart(*tail);
  if (!directoryStart) return false;
  std::optional<ZPOS64_T> directoryEnd;
  // The count cannot bound the walk here: an archive of 70000 entries would stop at 65535. The
  // directory's end takes its place, and without one the listing fails.
  if (global.number_entry == kOverflowedCount) {
    directoryEnd = end_record::CentralDirectoryEnd(*tail);
    if (!directoryEnd) return false;
  }
  // Must be read before the walk moves off the first record. If the directory starts at 105000 in
  // the file and minizip says 100000, then 5000 bytes precede the archive. The comparison keeps
  // the unsigned subtraction from wrapping.
  const ZPOS64_T firstRecord = unzGetOffset64(archive.get());
  const uint64_t bytesBefore = *directoryStart >= firstRecord ? *directoryStart - firstRecord : 0;

  try {
    ArchiveReader directory(definition, path, kDirectoryWindowSize);
    for (ZPOS64_T visited = 0; directoryEnd || visited < global.number_entry; ++visited) {
      // Covers a directory that ends where it starts; later records are checked through recordEnd
      // below.
      if (directoryEnd && visited == 0 && unzGetOffset64(archive.get()) >= *directoryEnd) break;
      ListedEntry listed;
      ZPOS64_T recordEnd = 0;
      if (!ReadEntry(archive.get(), directory, bytesBefore, listed, recordEnd)) return false;
      entries.push_back(std::move(listed));
      // Decided before stepping, since a step past the last record would return an error code and
      // fail a complete listing. With three entries, visited 2 gives 3 < 3 and the loop ends.
      const bool more = directoryEnd ? recordEnd < *directoryEnd : visited + 1 < global.number_entry;
      if (!more) break;
      if (unzGoToNextFile(archive.get()) != UNZ_OK) return false;
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory counts as a failed listing; entries keeps what was already added.
    return false;
  }
  return true;
}

std::string ArchiveComment(const std::string& path) {
  const std::optional<end_record::Tail> tail = end_record::ReadTail(path.c_str());
  if (!tail) return std::string();
  const std::optional<end_record::EndRecord> record = end_record::FindEndRecord(*tail);
  if (!record) return std::string();
  // The comment follows the 22 fixed bytes of the end record. position counts from the file's
  // start, so with a tail starting at 1000 and a record at 1500, the comment begins at index 522
  // of the tail.
  const uint64_t start = record->position - tail->start + 22;
  if (start > tail->bytes.size()) return std::string();
  // A recorded length of 100 with only 60 bytes left gives 60. The check above keeps this
  // subtraction from wrapping.
  const size_t length = std::min<size_t>(record->commentLength, tail->bytes.size() - static_cast<size_t>(start));
  return std::string(reinterpret_cast<const char*>(tail->bytes.data()) + start, length);
}

std::string HostName(uint16_t versionMadeBy) {
  // The high byte names the host: 0x0314 gives 3, "Unix", and 0x0514 gives "host 5".
  switch (versionMadeBy >> 8) {
    case 0: return "FAT";
    case 3: return "Unix";
    case 7: return "Macintosh";
    case 10: return "NTFS";
    case 14: return "VFAT";
    case 19: return "OS X";
    default: return "host " + std::to_string(versionMadeBy >> 8);
  }
}

std::string MethodName(uint16_t method) {
  switch (method) {
    case decoding::kMethodStored: return "stored";
    case decoding::kMethodShrink: return "shrink";
    case decoding::kMethodImplode: return "implode";
    case decoding::kMethodDeflate: return "deflate";
    case decoding::kMethodDeflate64: return "Deflate64";
    case decoding::kMethodBzip2: return "bzip2";
    case decoding::kMethodLzma: return "LZMA";
    case decoding::kMethodXz: return "XZ";
    case decoding::kMethodZstandard: return "Zstandard";
    case decoding::kMethodPpmd: return "PPMd";
    // A method without a name here keeps its number, so 99 becomes "method 99".
    default: return "method " + std::to_string(method);
  }
}

}  // namespace zrvarn::cli
