// archive_listing.cpp -- extraction's walk over the central directory, reading records and names only.
#include "archive_listing.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <unzip.h>

#include "src/common/archive_file.h"
#include "command_line.h"
#include "src/common/handles.h"
#include "src/common/archive_reader.h"
#include "src/extract/archive/directory_cursor.h"
#include "src/extract/archive/directory_layout.h"
#include "src/extract/archive/end_record.h"
#include "src/extract/archive/entry_records.h"
#include "src/extract/decoding/entry_decoder.h"
#include "src/extract/output/entry_metadata.h"
#include "src/common/zip_records.h"

namespace zrvarn::cli {
namespace {

// Opens an archive, visits its central directory records in order and copies each into a
// ListedEntry, then words the host and method fields for display. WalkArchive does the opening and
// stepping; ListArchive drives it with a callback that fills entries through ReadEntry. The end of
// the file is read once, before minizip opens the archive, and that one buffer serves the comment,
// the empty-archive test and the search for the layout. The naming functions work on values
// already copied, so they need no open archive.
constexpr size_t kDirectoryWindowSize = 64 * 1024;

// The record on which cursor stands, as the entry step reads it.
bool ReadEntry(central_directory::Cursor& cursor, ListedEntry& listed) {
  const entry_records::CentralRecord& central = cursor.record();
  listed.name = WithSlashes(cursor.DecodedName());
  const EntryMetadata metadata = MetadataOf(cursor.versionMadeBy(), cursor.externalAttributes(), cursor.dosDateTime(),
                                            cursor.extraField(), central.extraSize);
  listed.versionMadeBy = cursor.versionMadeBy();
  listed.modified = metadata.modified;
  listed.mode = metadata.mode;
  listed.link = IsLinkEntry(cursor.versionMadeBy(), cursor.externalAttributes());
  // By now listed is partly filled; on false ListArchive drops it instead of adding it.
  if (!cursor.ReadComment(listed.comment)) return false;
  listed.method = central.method;
  listed.dataMethod = entry_records::DataMethod(central);
  // A nonzero version marks a record that has an AES field. Without one the strength stays 0,
  // which MethodText shows as "+encrypted" when the method is AES.
  listed.aesStrength = central.aes.version != 0 ? central.aes.strength : 0;
  listed.flags = central.flags;
  listed.crc = central.crc;
  listed.compressedSize = central.compressedSize;
  listed.uncompressedSize = central.uncompressedSize;
  return true;
}

// The archive's comment, as the end record in tail stores it; empty when it has none or the record cannot be found.
std::string CommentOf(const end_record::Tail& tail) {
  const std::optional<end_record::EndRecord> record = end_record::FindEndRecord(tail);
  if (!record) return std::string();
  // position counts from the start of the file, while tail.bytes begins at tail.start. With
  // position 1000, tail.start 900 and a fixed part of 22 bytes, the comment starts at index 122.
  const uint64_t start = record->position - tail.start + zip_records::kEndSize;
  if (start > tail.bytes.size()) return std::string();
  // The stored length may exceed what the file holds, so the copy stops at the end of the buffer:
  // a length of 50 with 30 bytes left gives 30. The check above keeps this subtraction from
  // wrapping.
  const size_t length = std::min<size_t>(record->commentLength, tail.bytes.size() - static_cast<size_t>(start));
  return std::string(reinterpret_cast<const char*>(tail.bytes.data()) + start, length);
}

}  // namespace

bool WalkArchive(const std::string& path, const std::function<bool(central_directory::Cursor&)>& each,
                 uint64_t& archiveBytes, std::string* comment) {
  const std::optional<end_record::Tail> tail = end_record::ReadTail(path.c_str());
  if (!tail) return false;
  archiveBytes = tail->fileSize;
  // Set before the archive is opened, so a caller gets the comment and the size even when the walk
  // fails later.
  if (comment != nullptr) *comment = CommentOf(*tail);
  // minizip reads through a window of the file (its search for the end
  // records steps back a kilobyte at a time); the records through a reader of their own.
  zlib_filefunc64_def reading = ArchiveReadDefinition();
  UnzipReader archive(unzOpen2_64(path.c_str(), &reading));
  // An archive of nothing but an empty end record succeeds here, without a call to each.
  if (!archive) return end_record::IsEmptyArchive(*tail);
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) return false;
  const std::optional<central_directory::Layout> layout = central_directory::FindLayout(archive.get(), global, *tail);
  if (!layout) return false;
  try {
    ArchiveReader directory(ArchiveFileDefinition(), path, kDirectoryWindowSize);
    central_directory::Cursor cursor(directory, *layout);
    // Only kEnd finishes the walk with success. Records handed to each before a failure are not
    // taken back.
    for (central_directory::Cursor::Step step; (step = cursor.Next()) != central_directory::Cursor::Step::kEnd;) {
      if (step != central_directory::Cursor::Step::kRecord || !each(cursor)) return false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ListArchive(const std::string& path, std::vector<ListedEntry>& entries, std::string* comment) {
  entries.clear();
  uint64_t archiveBytes = 0;
  return WalkArchive(
      path,
      [&entries](central_directory::Cursor& cursor) {
        ListedEntry listed;
        if (!ReadEntry(cursor, listed)) return false;
        entries.push_back(std::move(listed));
        return true;
      },
      archiveBytes, comment);
}

std::string HostName(uint16_t versionMadeBy) {
  // Only the high byte counts: 0x031E gives 3, "Unix".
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
    default: return "method " + std::to_string(method);
  }
}

std::string MethodText(const ListedEntry& entry) {
  const std::string method = MethodName(entry.dataMethod);
  if ((entry.flags & zip_records::kFlagEncrypted) == 0) return method;
  if (entry.method != zip_records::kMethodAes) return method + "+ZipCrypto";
  // Strengths 1, 2 and 3 give 128, 192 and 256; others reach the line below.
  if (entry.aesStrength >= 1 && entry.aesStrength <= 3) return method + "+AES-" + std::to_string(64 + 64 * entry.aesStrength);
  return method + "+encrypted";
}

}  // namespace zrvarn::cli
