// directory_cursor.cpp -- reading the central records one after another.
#include "directory_cursor.h"

#include <algorithm>
#include <new>
#include <optional>

#include "current_entry.h"

namespace zrvarn::central_directory {

using zip_records::kCentralFixedSize;

// Walks the central directory, each record starting where the one before it ended. ReadRecord
// takes a record in two parts, the fixed part that holds the lengths and then the name and extra
// field, and Fill puts both into one buffer. The last step decides what may follow: Next repeats
// anything but kRecord, Retry reads the same record again after kNoMemory, and Resume lets Next go
// on past a record whose end is known.
Cursor::Step Cursor::Next() {
  if (started_ && step_ != Step::kRecord) return step_;
  index_ = started_ ? index_ + 1 : 0;
  start_ = started_ ? end_ : layout_.firstRecord;
  started_ = true;
  step_ = layout_.Holds(index_, start_) ? ReadRecord() : Step::kEnd;
  return step_;
}

Cursor::Step Cursor::Retry() {
  if (step_ == Step::kNoMemory) step_ = ReadRecord();
  return step_;
}

bool Cursor::Resume() {
  if (step_ == Step::kRecord || step_ == Step::kEnd || !fixedRead_) return false;
  // Only the step changes: record() does not describe the skipped record, whose fields were not
  // parsed.
  step_ = Step::kRecord;
  return true;
}

Cursor::Step Cursor::ReadRecord() {
  // Cleared first, so that Resume cannot go on from the end_ of an earlier record.
  fixedRead_ = false;
  const uint64_t at = layout_.bytesBefore + start_;
  Step step = Fill(at, 0, kCentralFixedSize);
  if (step != Step::kRecord) return step;
  if (Field32(0) != zip_records::kCentralSignature) return Step::kDamaged;
  const size_t variable = static_cast<size_t>(Field16(28)) + Field16(30);
  // The comment counts towards the end but is not read: name 10, extra 20 and comment 5 put the
  // end 35 bytes past the fixed part.
  end_ = start_ + kCentralFixedSize + variable + Field16(32);
  fixedRead_ = true;
  step = Fill(at + kCentralFixedSize, kCentralFixedSize, variable);
  if (step != Step::kRecord) return step;
  const std::optional<entry_records::CentralRecord> parsed =
      entry_records::ParseCentralRecord(bytes_.get(), kCentralFixedSize + variable);
  if (!parsed) return Step::kDamaged;
  record_ = *parsed;
  return Step::kRecord;
}

bool Cursor::ExtraBlocksLieWithin() const {
  const unsigned char* const extra = extraField();
  const size_t size = record_.extraSize;
  // The values that block 0x0001 gives for the fields stored as overflowed, as stored.
  const size_t zip64Values = 8 * ((Field32(24) == 0xFFFFFFFFu) + (Field32(20) == 0xFFFFFFFFu) +
                                  (Field32(42) == 0xFFFFFFFFu)) + 4 * (Field16(34) == 0xFFFFu);
  for (size_t at = 0; at < size;) {
    // Fewer than four bytes cannot hold a block's id and size, so leftover bytes of that kind fail
    // the check.
    if (size - at < 4) return false;
    const size_t id = zip_records::ReadLittle(extra + at, 2);
    const size_t data = zip_records::ReadLittle(extra + at + 2, 2);
    // A Zip64 block that declares fewer bytes than the overflowed fields need is measured by that
    // need: one overflowed size takes 8 bytes, even if the block says 0.
    if (size - at - 4 < std::max(data, id == 0x0001 ? zip64Values : size_t{0})) return false;
    at += 4 + data;
  }
  return true;
}

Cursor::Step Cursor::Fill(uint64_t at, size_t from, size_t size) {
  if (from + size > capacity_) {
    std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[from + size]);
    if (!grown) return Step::kNoMemory;
    // Keeps the fixed part already read, as the name and extra field are read in behind it.
    if (from > 0) std::copy(bytes_.get(), bytes_.get() + from, grown.get());
    bytes_ = std::move(grown);
    capacity_ = from + size;
  }
  if (reader_.ReadAt(at, bytes_.get() + from, size)) return Step::kRecord;
  return reader_.outOfMemory() ? Step::kNoMemory : Step::kUnreadable;
}

std::string_view Cursor::storedName() const {
  return std::string_view(reinterpret_cast<const char*>(bytes_.get()) + kCentralFixedSize, record_.nameSize);
}

std::string Cursor::DecodedName() const {
  const std::string_view extra(reinterpret_cast<const char*>(extraField()), record_.extraSize);
  return ExtractionName(record_.flags, versionMadeBy(), storedName(), extra);
}

bool Cursor::ReadComment(std::string& comment) {
  comment.resize(record_.commentSize);
  // The comment lies behind the extra field, outside the buffer, so its place is worked out from
  // the current record's sizes.
  const uint64_t at = layout_.bytesBefore + start_ + kCentralFixedSize + record_.nameSize + record_.extraSize;
  return reader_.ReadAt(at, reinterpret_cast<unsigned char*>(&comment[0]), comment.size());
}

}  // namespace zrvarn::central_directory
