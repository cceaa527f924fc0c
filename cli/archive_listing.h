// archive_listing.h -- the entries of an archive as extraction reads them, without their data.
//
// The walk is extraction's: minizip opens the archive through the archive
// open hook, as extraction opens it, and the records are read where
// extraction finds them (directory_layout.h: bytes before the archive, the
// count 0xFFFF), through a cursor over the central directory
// (directory_cursor.h): Zip64 fields in place, the name decoded as the entry
// step decodes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zrvarn::central_directory {
class Cursor;
}

namespace zrvarn::cli {

struct ListedEntry {
  std::string name;  // as extraction decodes it; a directory's ends in its separator
  uint16_t method = 0;
  uint16_t dataMethod = 0;   // beneath WinZip AES, the method its field names; else method
  uint8_t aesStrength = 0;   // WinZip AES: 1, 2, 3 for keys of 128, 192, 256 bits; 0 for none
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint16_t versionMadeBy = 0;          // the host system in its high byte
  std::optional<int64_t> modified;     // as extraction restores it (entry_metadata.h)
  std::optional<uint32_t> mode;        // the permission bits, from Unix hosts
  bool link = false;                   // a symbolic link's entry (IsLinkEntry, entry_metadata.h)
  std::string comment;                 // the entry's comment, as stored
};

// The host system of a version-made-by value by name: "FAT", "Unix",
// "NTFS", "VFAT", "Macintosh", "OS X", or "host N".
std::string HostName(uint16_t versionMadeBy);

// Lists the archive at path (UTF-8) in central-directory order. False when
// it cannot be opened or a central record cannot be read; entries then holds
// those read before. The archive that is nothing but an empty end record
// lists no entries. comment, when set, gets the archive's comment as
// stored (empty when it has none or its end record cannot be found), from
// the end records that the walk read.
bool ListArchive(const std::string& path, std::vector<ListedEntry>& entries, std::string* comment = nullptr);

// The walk of ListArchive, handing the cursor that stands on each central
// record to each (a false from it fails the walk); archiveBytes: the size of
// the archive file; comment as for ListArchive. False as ListArchive.
bool WalkArchive(const std::string& path, const std::function<bool(central_directory::Cursor&)>& each,
                 uint64_t& archiveBytes, std::string* comment = nullptr);

// The method by name: "stored", "shrink", "implode", "deflate", "Deflate64",
// "bzip2", "LZMA", "XZ", "Zstandard", "PPMd", or "method N".
std::string MethodName(uint16_t method);

// The method of `zrvarn list` and `list -v`: MethodName of the data's
// method, and for an encrypted entry its encryption after a "+"
// ("deflate+AES-256", "stored+ZipCrypto", "deflate+encrypted" for one whose
// AES field cannot be read).
std::string MethodText(const ListedEntry& entry);

}  // namespace zrvarn::cli
