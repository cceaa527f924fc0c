// create.h -- internals of archive creation shared by the entry writer, the
// tree walker and the assembly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <zip.h>

#include "source_deflate.h"
#include "src/platform/platform.h"

namespace zrvarn {

// A call of the archive library failed and its line was printed: the caller
// fails too, and does not print the failure of a later call again.
constexpr int kArchiveWriteFailed = -2;

// The archive being filled, as the entry writer and the walker see it. Lives
// on the stack of one CreateEpub/CreateZip call.
struct ArchiveTarget {
  zipFile handle = nullptr;
  OwnFiles own;
  // Entries opened in the archive, which are the entries that zipClose
  // writes into the central directory.
  uint64_t entries = 0;
};

// Prints the one diagnostic line of a failed archive-library call.
void ReportArchiveFailure(int code, const char* function);

// Copies an open source stream (or, for null, nothing) into a new entry named
// name (bytes as they go into the archive), then closes the entry. sourceSize
// is the size known before the entry is opened (-1 when unknown); it decides
// whether the entry carries Zip64 sizes. A read failure prints
// "write file[<readFailurePath>] fail !" when readFailurePath is given.
// Returns kOk, kFailure for a missing source (an empty entry is written) or a
// read failure, or kArchiveWriteFailed.
int WriteEntry(ArchiveTarget& archive, const char* name, FILE* source, int64_t sourceSize, int method, int level,
               const char* readFailurePath);

// Every walked file is deflated at the highest level.
constexpr int kDeflateLevel = 9;

// One deflated entry whose data arrive already compressed (minizip's raw
// mode): opened once the deflate stream's text/binary verdict is known,
// written chunk by chunk, closed with the source's size and CRC-32. Each
// failing call prints its line and gives kArchiveWriteFailed; an entry left
// open is closed when the object goes.
class RawEntry {
 public:
  // name (bytes as they go into the archive) outlives the entry.
  RawEntry(ArchiveTarget& archive, const char* name) : archive_(archive), name_(name) {}
  ~RawEntry();
  RawEntry(const RawEntry&) = delete;
  RawEntry& operator=(const RawEntry&) = delete;

  bool open() const { return open_; }
  int Open(int64_t sourceSize, int dataType);
  int Write(const unsigned char* data, size_t size);
  int Close(uint64_t uncompressed, uint32_t crc);

 private:
  ArchiveTarget& archive_;
  const char* const name_;
  bool open_ = false;
};

// Receives the files of a walk, in walk order: the UTF-8 entry name, the
// path (UTF-16) and whether the file is a device (the listing's
// kAttributeDevice: a FIFO, a socket, a device), which is never to be
// opened. Any result but kOk stops the walk, which returns it.
class WalkSink {
 public:
  virtual int Add(std::string name, const std::u16string& path, bool device) = 0;

 protected:
  ~WalkSink() = default;
};

// Walks one directory (UTF-16 path) depth-first in listing order and hands
// every file below it to sink, under name (the entry-name prefix, empty at
// the top) followed by "/" and its relative path. A file named excludedName
// directly in this directory is left out; subdirectories are walked without
// an exclusion, except one that is the same directory as one of its
// ancestors in the walk (reached through a link), which is passed over
// silently. path and name are extended and restored in place, so a walk
// builds no string per entry beyond the UTF-8 name.
int AddTreeEntries(WalkSink& sink, std::u16string& path, std::u16string& name, const char16_t* excludedName);

// After zipClose succeeded on an archive of 65535 entries or more, writes the
// Zip64 end of central directory record and its locator before the end
// record, so that the true count is on disk. Archives with fewer entries, and
// those for which the archive library already wrote Zip64 end records, are
// left untouched. Reopens the archive through the tool library ("r+b").
int CompleteZip64EndRecords(const char* archivePath, uint64_t entries);

}  // namespace zrvarn
