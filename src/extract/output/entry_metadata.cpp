// entry_metadata.cpp -- reading the times and modes an archive records, and setting them on disk.
#include "entry_metadata.h"

#include <algorithm>
#include <ctime>

#include "src/extract/archive/extra_field.h"
#include "src/platform/platform.h"
#include "src/common/zip_records.h"

namespace zrvarn {
namespace {

using zip_records::ReadLittle;

constexpr uint16_t kUnixHost = 3;
constexpr uint32_t kPermissionBits = 0777;
// Flag bit of the extended timestamp field: the modification time is present.
constexpr uint8_t kModificationTimePresent = 0x1;

}  // namespace

// The first block that qualifies gives the time. One with the wrong id, without the time's flag or
// too short is passed over, and the walk goes on to the next.
std::optional<int64_t> ExtendedModificationTime(const unsigned char* extra, size_t size) {
  ExtraBlocks blocks(extra, size);
  for (ExtraBlock block; blocks.Next(block);) {
    // Five bytes are the flag byte and the four of the time read after it; the size is tested
    // before either is touched.
    if (block.id == kExtendedTimestampId && block.size >= 5 && (block.data[0] & kModificationTimePresent) != 0) {
      // A signed 32-bit count of seconds.
      return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ReadLittle(block.data + 1, 4))));
    }
  }
  return std::nullopt;
}

// For example, a date half of 0x5A21 gives year 45 + 80 (2025), month 1 and day 1.
std::optional<int64_t> DosTimeToUnix(uint32_t dosDateTime) {
  const uint32_t date = dosDateTime >> 16;
  const uint32_t time = dosDateTime & 0xFFFF;
  std::tm local{};
  local.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0xF) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  // Seconds are stored halved, so 29 means 58.
  local.tm_sec = static_cast<int>((time & 0x1F) * 2);
  local.tm_isdst = -1;  // as the zone had it on that day
  // mktime would not refuse these but roll them over: month 0 into the December before, day 0 into
  // the last day of the month before.
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0) return std::nullopt;
  const std::time_t seconds = std::mktime(&local);
  // Years start at 1980 here, so -1 can only mean failure, not the second before 1970.
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(seconds);
}

EntryMetadata MetadataOf(uint16_t versionMadeBy, uint32_t externalAttributes, uint32_t dosDateTime,
                         const unsigned char* extra, size_t extraSize) {
  EntryMetadata metadata;
  metadata.modified = ExtendedModificationTime(extra, extraSize);
  // This may give nothing either; ApplyMetadata then leaves the time alone.
  if (!metadata.modified) metadata.modified = DosTimeToUnix(dosDateTime);
  // For example, 0x81ED0000 gives 0x81ED, octal 100755, of which the mask keeps 0755.
  const uint32_t unixMode = externalAttributes >> 16;
  // A Unix writer that recorded no mode at all (0) leaves the default.
  if ((versionMadeBy >> 8) == kUnixHost && unixMode != 0) metadata.mode = unixMode & kPermissionBits;
  return metadata;
}

void ApplyMetadata(const std::string& path, const EntryMetadata& metadata) {
  if (metadata.mode) platform::SetPermissionBits(path, *metadata.mode);
  if (metadata.modified) platform::SetModificationTime(path, *metadata.modified);
}

void PendingDirectories::Add(std::string path, EntryMetadata metadata) {
  directories_.emplace_back(std::move(path), metadata);
}

void PendingDirectories::ApplyAll() {
  // A directory's path is longer than its parent's, so a parent's mode that bars access is set
  // only after its children are done. Being stable, the sort lets the later of two entries for one
  // path win.
  std::stable_sort(directories_.begin(), directories_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [path, metadata] : directories_) ApplyMetadata(path, metadata);
  directories_.clear();
}

}  // namespace zrvarn
