// directory_cursor.cpp -- reading the central records one after another.
#include "directory_cursor.h"

#include <algorithm>
#include <new>
#include <optional>

#include "current_entry.h"

namespace zrvarn::central_directory {

using zip_records::kCentralFixedSize;

Cursor::Step Cursor::Next() {
  if (started_ && step_ != Step::kRecord) return step_;
  index_ = started_ ? index_ + 1 : 0;
  start_ = started_ ? end_ : layout_.firstRecord;
  started_ = true;
  step_ = layout_.Holds(index_, start_) ? ReadRecord() : Step::kEnd;
  return step_;
}

Cursor::Step Cursor::ReadRecord() {
  const uint64_t at = layout_.bytesBefore + start_;
  Step step = Fill(at, 0, kCentralFixedSize);
  if (step != Step::kRecord) return step;
  if (Field32(0) != zip_records::kCentralSignature) return Step::kDamaged;
  const size_t variable = static_cast<size_t>(Field16(28)) + Field16(30);
  step = Fill(at + kCentralFixedSize, kCentralFixedSize, variable);
  if (step != Step::kRecord) return step;
  const std::optional<entry_records::CentralRecord> parsed =
      entry_records::ParseCentralRecord(bytes_.get(), kCentralFixedSize + variable);
  if (!parsed) return Step::kDamaged;
  record_ = *parsed;
  end_ = start_ + kCentralFixedSize + variable + record_.commentSize;
  return Step::kRecord;
}

Cursor::Step Cursor::Fill(uint64_t at, size_t from, size_t size) {
  if (from + size > capacity_) {
    std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[from + size]);
    if (!grown) return Step::kNoMemory;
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
  const uint64_t at = layout_.bytesBefore + start_ + kCentralFixedSize + record_.nameSize + record_.extraSize;
  return reader_.ReadAt(at, reinterpret_cast<unsigned char*>(&comment[0]), comment.size());
}

}  // namespace zrvarn::central_directory
