// directory_cursor.h -- one walk over the central records, in the directory's order.
//
// Every walk over the central directory reads through a cursor: the
// extraction walk's search for earlier records, the workers' look ahead, the
// tool's listing and summary. A cursor starts at the layout's first record
// (directory_layout.h: the bytes before the archive and the overflowed count
// are dealt with there) and reads each record through its reader, whole but
// for its comment, which is read when asked for. It yields the record's
// index, its fields (entry_records.h: Zip64 values in place), its name as
// stored and as extraction decodes it, and where it ends. It reads no byte
// of an entry's data, and keeps one buffer for all records, grown to the
// largest: no allocation per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "src/common/archive_reader.h"
#include "directory_layout.h"
#include "entry_records.h"

namespace zrvarn::central_directory {

class Cursor {
 public:
  enum class Step {
    kRecord,      // the next record was read
    kEnd,         // the layout holds no more records
    kUnreadable,  // the record could not be read (the file is shorter, a read failed)
    kDamaged,     // no central record's signature stands there
    kNoMemory,    // memory for the record or for the reader's window ran out
  };

  // reader must outlive the cursor; it reads the archive's file.
  Cursor(ArchiveReader& reader, const Layout& layout) : reader_(reader), layout_(layout) {}

  // Moves to the next record (the first on the first call) and reads it.
  // Anything but kRecord ends the walk: every later call gives it again,
  // unless Retry or Resume is called first.
  Step Next();
  // Reads the record of the last kNoMemory again (once memory was given
  // back); otherwise gives the last step again.
  Step Retry();
  // After a record whose fixed part was read but whose name or extra field
  // could not be, lets the next call of Next go on past it, at the end its
  // fixed part gives. False (nothing changes) for any other step.
  bool Resume();

  // Of the record read last (or the one the walk ended at).
  uint64_t index() const { return index_; }
  // Where the record begins and ends (where the next one begins), as stored
  // offsets, the terms of unzGetOffset64.
  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }

  // Valid after kRecord, until the next call of Next.
  const entry_records::CentralRecord& record() const { return record_; }
  std::string_view storedName() const;
  const unsigned char* extraField() const { return bytes_.get() + zip_records::kCentralFixedSize + record_.nameSize; }
  uint16_t versionMadeBy() const { return Field16(4); }
  uint32_t dosDateTime() const { return Field32(12); }
  uint32_t externalAttributes() const { return Field32(38); }
  // The name as extraction gives it (ExtractionName in current_entry.h); may throw std::bad_alloc.
  std::string DecodedName() const;
  // True when the blocks of the extra field, and the Zip64 values that a
  // reader takes from block 0x0001 for the fields set to their overflow
  // value, lie whole within the field: a reader that walks the blocks as
  // they are stored reads no byte past the record.
  bool ExtraBlocksLieWithin() const;
  // Reads the record's comment into comment; false when it cannot be read.
  // May throw std::bad_alloc.
  bool ReadComment(std::string& comment);

 private:
  Step ReadRecord();
  // Reads size bytes at file offset at into the buffer from its byte from on.
  Step Fill(uint64_t at, size_t from, size_t size);
  uint16_t Field16(size_t at) const { return static_cast<uint16_t>(zip_records::ReadLittle(bytes_.get() + at, 2)); }
  uint32_t Field32(size_t at) const { return static_cast<uint32_t>(zip_records::ReadLittle(bytes_.get() + at, 4)); }

  ArchiveReader& reader_;
  const Layout layout_;
  bool started_ = false;
  bool fixedRead_ = false;  // the fixed part of the record at start_ was read, end_ is its end
  Step step_ = Step::kRecord;
  uint64_t index_ = 0;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  entry_records::CentralRecord record_;
  std::unique_ptr<unsigned char[]> bytes_;  // the record's fixed part, name and extra field
  size_t capacity_ = 0;
};

}  // namespace zrvarn::central_directory
