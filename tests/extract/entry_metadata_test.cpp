// entry_metadata_test.cpp -- the times and modes read from central records for hosts that restore them.
#include "src/extract/output/entry_metadata.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using zrvarn::EntryMetadata;
using zrvarn::ExtendedModificationTime;
using zrvarn::MetadataOf;

std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}
std::string Block(uint16_t id, const std::string& data) { return Le(id, 2) + Le(data.size(), 2) + data; }

struct TimeCase {
  const char* label;
  std::string extra;
  std::optional<int64_t> modified;
};

std::ostream& operator<<(std::ostream& os, const TimeCase& c) { return os << c.label; }

class ExtendedTimestamp : public testing::TestWithParam<TimeCase> {};

TEST_P(ExtendedTimestamp, GivesTheModificationTimeWhenItsFlagSaysSo) {
  const TimeCase& c = GetParam();
  const auto* bytes = reinterpret_cast<const unsigned char*>(c.extra.data());
  EXPECT_EQ(ExtendedModificationTime(bytes, c.extra.size()), c.modified);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtendedTimestamp,
    testing::Values(TimeCase{"none", "", std::nullopt},
                    TimeCase{"modification_time", Block(0x5455, "\x01" + Le(981173106, 4)), 981173106},
                    TimeCase{"after_another_block", Block(0x0001, Le(7, 8)) + Block(0x5455, "\x03" + Le(1000, 4) + Le(2000, 4)),
                             1000},
                    TimeCase{"before_1970", Block(0x5455, "\x01" + Le(0xFFFFFF9C, 4)), -100},
                    // Only the access time (bit 1), as the central record may give none.
                    TimeCase{"flag_without_the_modification_time", Block(0x5455, "\x02" + Le(1000, 4)), std::nullopt},
                    TimeCase{"flag_alone", Block(0x5455, "\x01"), std::nullopt},
                    // A block that claims more than the field holds ends the reading.
                    TimeCase{"block_past_the_field", Le(0x5455, 2) + Le(9, 2) + "\x01" + Le(1000, 4), std::nullopt}),
    [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.label); });

TEST(EntryMetadata, ModeOnlyFromUnixHostsAndOnlyItsPermissionBits) {
  const uint32_t dos = (uint32_t{(2004 - 1980) << 9 | 5 << 5 | 6} << 16) | (7 << 11 | 8 << 5 | 5);
  struct ModeCase {
    uint16_t madeBy;
    uint32_t external;
    std::optional<uint32_t> mode;
  };
  const ModeCase cases[] = {
      {3 << 8 | 30, 0100644u << 16, 0644},   // Unix file
      {3 << 8 | 30, 0106755u << 16, 0755},   // setuid and setgid dropped
      {3 << 8 | 30, 0041777u << 16, 0777},   // a sticky directory, sticky dropped
      {3 << 8 | 30, 0x10, std::nullopt},     // a Unix writer that recorded DOS attributes only
      {0 << 8 | 20, 0100644u << 16, std::nullopt},  // a DOS host: the upper half means nothing
      {10 << 8 | 20, 0100644u << 16, std::nullopt},  // NTFS
  };
  for (const ModeCase& c : cases) {
    const EntryMetadata metadata = MetadataOf(c.madeBy, c.external, dos, nullptr, 0);
    EXPECT_EQ(metadata.mode, c.mode) << std::oct << c.external;
    EXPECT_TRUE(metadata.modified.has_value());
  }
  EXPECT_FALSE(zrvarn::DosTimeToUnix(0).has_value()) << "day 0 of month 0 names no day";
}

}  // namespace
