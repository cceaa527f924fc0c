// entry_records_test.cpp -- central records read with their Zip64 fields, local headers checked against them.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/extract/archive/entry_records.h"

namespace {

namespace er = zrvarn::entry_records;

// Builds central records and local headers byte by byte, so that the stored bytes of each case are
// exactly known, and gives them to ParseCentralRecord and CheckLocalHeader. Little writes the
// integers, Block wraps data for the extra field, and CentralBytes joins both into a record. The
// first table pairs stored fields and an extra field with the values the parse must yield. The
// second starts from a local header that agrees with a fixed central record and alters it through
// With. A 32-bit field holding kMax32 refers the reader to the Zip64 field.
constexpr uint32_t kMax32 = 0xFFFFFFFF;

// Low byte first; whatever does not fit into the given width is dropped silently, so
// Little(0x0802, 2) gives 02 08 and Little(0x12345, 2) gives 45 23.
std::string Little(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i, value >>= 8) out.push_back(static_cast<char>(value & 0xFF));
  return out;
}

// The length is always that of data. A block that declares more than it holds has to be put
// together from Little, as block_running_past_the_field does.
std::string Block(uint16_t id, const std::string& data) {
  return Little(id, 2) + Little(data.size(), 2) + data;
}

// The 32-bit and 16-bit fields of a central record as stored.
struct Stored {
  // The defaults differ from each other, so that two swapped fields show, and lie below their
  // maximum, so that nothing is taken from a Zip64 field.
  uint32_t compressed = 100;
  uint32_t uncompressed = 200;
  uint32_t offset = 300;
  uint16_t disk = 0;
};

std::string CentralBytes(const Stored& f, const std::string& name, const std::string& extra,
                         uint32_t signature = er::kCentralSignature) {
  // Order and widths are the format's: 46 bytes, then name and extra. Both lengths come from the
  // arguments and the comment length is 0, so the record ends with extra. The flags, method and
  // CRC-32 written here are repeated in the expectations of CentralRecordTest.
  return Little(signature, 4) + Little(45, 2) + Little(45, 2) + Little(0x0802, 2) + Little(8, 2) + Little(0, 4) +
         Little(0x12345678, 4) + Little(f.compressed, 4) + Little(f.uncompressed, 4) + Little(name.size(), 2) +
         Little(extra.size(), 2) + Little(0, 2) + Little(f.disk, 2) + Little(0, 2) + Little(0, 4) +
         Little(f.offset, 4) + name + extra;
}

struct Zip64Case {
  const char* label;
  Stored stored;
  std::string extra;
  // From here on, what the parse must return. The compressed size stands first, as in the record,
  // while the Zip64 data hold the uncompressed size first.
  uint64_t compressed;
  uint64_t uncompressed;
  uint64_t offset;
  // Wider than the stored 16 bits, because the Zip64 field gives the disk number in four bytes.
  uint32_t disk;
};

// GoogleTest prints the parameter through this operator, so a failure names its case instead of
// dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const Zip64Case& c) { return os << c.label; }

class CentralRecordTest : public testing::TestWithParam<Zip64Case> {};

TEST_P(CentralRecordTest, TakesEachMaximalFieldFromTheZip64Field) {
  const Zip64Case& c = GetParam();
  const std::string bytes = CentralBytes(c.stored, "name.txt", c.extra);
  const auto record = er::ParseCentralRecord(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->compressedSize, c.compressed);
  EXPECT_EQ(record->uncompressedSize, c.uncompressed);
  EXPECT_EQ(record->localHeaderOffset, c.offset);
  EXPECT_EQ(record->diskNumber, c.disk);
  EXPECT_EQ(record->flags, 0x0802);
  EXPECT_EQ(record->method, 8);
  EXPECT_EQ(record->crc, 0x12345678u);
  EXPECT_EQ(record->nameSize, 8);
  // The whole extra field counts, block headers included: one block of three values is 4 + 24 = 28
  // bytes.
  EXPECT_EQ(record->extraSize, c.extra.size());
}

// Uncompressed size, compressed size, offset. The values are distinct, so a mixed-up order shows;
// the first and last exceed 32 bits, which also exposes a truncated read.
const std::string kThreeValues = Little(5000000000, 8) + Little(4000000000, 8) + Little(6000000000, 8);

// Values are used up in order. In zip64_field_too_short the uncompressed size takes 11, the
// compressed size finds 3 bytes left and keeps kMax32, and so does the offset. A block that
// declares 16 bytes but has 8 gives nothing at all, not even its first value.
INSTANTIATE_TEST_SUITE_P(
    Fields, CentralRecordTest,
    testing::Values(
        Zip64Case{"plain_record", Stored{}, "", 100, 200, 300, 0},
        Zip64Case{"all_three_in_the_fields_order", Stored{kMax32, kMax32, kMax32, 0},
                  Block(1, kThreeValues), 4000000000, 5000000000, 6000000000, 0},
        Zip64Case{"disk_number_too", Stored{kMax32, kMax32, kMax32, 0xFFFF}, Block(1, kThreeValues + Little(7, 4)),
                  4000000000, 5000000000, 6000000000, 7},
        // Only the fields that hold their maximum are in the Zip64 field, in its order.
        Zip64Case{"uncompressed_size_alone", Stored{100, kMax32, 300, 0}, Block(1, Little(5000000000, 8)), 100,
                  5000000000, 300, 0},
        Zip64Case{"compressed_size_alone", Stored{kMax32, 200, 300, 0}, Block(1, Little(4000000000, 8)), 4000000000,
                  200, 300, 0},
        Zip64Case{"offset_alone", Stored{100, 200, kMax32, 0}, Block(1, Little(6000000000, 8)), 100, 200, 6000000000, 0},
        // Small sizes through the Zip64 field, as streaming writers give them.
        Zip64Case{"small_values", Stored{kMax32, kMax32, kMax32, 0},
                  Block(1, Little(11, 8) + Little(10, 8) + Little(0, 8)), 10, 11, 0, 0},
        Zip64Case{"behind_another_block", Stored{kMax32, kMax32, 300, 0},
                  Block(0x5455, "\x01\x02\x03\x04\x05") + Block(1, Little(12, 8) + Little(13, 8)), 13, 12, 300, 0},
        // Fields below their maximum keep their value whatever the Zip64 field holds.
        Zip64Case{"field_not_asked_for", Stored{}, Block(1, kThreeValues), 100, 200, 300, 0},
        // What the Zip64 field lacks keeps its 32-bit form.
        Zip64Case{"no_zip64_field", Stored{kMax32, kMax32, kMax32, 0}, Block(0x7075, "x"), kMax32, kMax32, kMax32, 0},
        Zip64Case{"zip64_field_too_short", Stored{kMax32, kMax32, kMax32, 0}, Block(1, Little(11, 8) + "abc"), kMax32,
                  11, kMax32, 0},
        Zip64Case{"block_running_past_the_field", Stored{kMax32, kMax32, 300, 0},
                  Little(1, 2) + Little(16, 2) + Little(11, 8), kMax32, kMax32, 300, 0}),
    [](const testing::TestParamInfo<Zip64Case>& info) { return std::string(info.param.label); });

TEST(CentralRecord, NeedsItsSignatureAndAllItsBytes) {
  const std::string good = CentralBytes(Stored{}, "name.txt", Block(1, kThreeValues));
  // The size is passed apart from the bytes, so a record can be declared shorter than its buffer.
  const auto parse = [](const std::string& bytes, size_t size) {
    return er::ParseCentralRecord(reinterpret_cast<const unsigned char*>(bytes.data()), size);
  };
  EXPECT_TRUE(parse(good, good.size()).has_value());
  // One byte of the extra field is missing: the fixed part and the name alone do not make a
  // record.
  EXPECT_FALSE(parse(good, good.size() - 1).has_value());
  EXPECT_FALSE(parse(good, er::kCentralFixedSize - 1).has_value());
  // Complete but for its signature, so only that can be the reason for the refusal.
  const std::string local = CentralBytes(Stored{}, "name.txt", "", er::kLocalSignature);
  EXPECT_FALSE(parse(local, local.size()).has_value());
}

// A local header's fixed part, for the central record below.
struct Local {
  uint32_t signature = er::kLocalSignature;
  uint16_t flags = 0;
  uint16_t method = 8;
  uint32_t crc = 0xCAFEF00D;
  uint32_t compressed = 10;
  uint32_t uncompressed = 20;
  // Must equal the central record's name length, unlike extraSize, which is handed back without
  // being compared.
  uint16_t nameSize = 5;
  uint16_t extraSize = 9;
};

struct LocalCase {
  const char* label;
  Local local;
  bool agrees;
};

std::ostream& operator<<(std::ostream& os, const LocalCase& c) { return os << c.label; }

class LocalHeaderTest : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalHeaderTest, IsCheckedAsMinizipChecksIt) {
  const LocalCase& c = GetParam();
  // These values mirror the defaults of Local; change them together, or the cases that expect
  // agreement fail.
  er::CentralRecord central;
  central.method = 8;
  central.crc = 0xCAFEF00D;
  central.compressedSize = 10;
  central.uncompressedSize = 20;
  central.nameSize = 5;
  const Local& l = c.local;
  const std::string header = Little(l.signature, 4) + Little(20, 2) + Little(l.flags, 2) + Little(l.method, 2) +
                             Little(0, 4) + Little(l.crc, 4) + Little(l.compressed, 4) + Little(l.uncompressed, 4) +
                             Little(l.nameSize, 2) + Little(l.extraSize, 2);
  // CheckLocalHeader is given no size, so the header must be exactly as long as the fixed part it
  // reads.
  ASSERT_EQ(header.size(), er::kLocalFixedSize);
  const auto lengths = er::CheckLocalHeader(reinterpret_cast<const unsigned char*>(header.data()), central);
  // Ends the test on a mismatch, before an empty result could be dereferenced below.
  ASSERT_EQ(lengths.has_value(), c.agrees);
  if (c.agrees) {
    EXPECT_EQ(lengths->nameSize, 5);
    EXPECT_EQ(lengths->extraSize, l.extraSize);
  }
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
Local With(void (*change)(Local&)) {
  Local local;
  change(local);
  return local;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LocalHeaderTest,
    testing::Values(
        LocalCase{"same_fields", Local{}, true},
        LocalCase{"another_extra_length", With([](Local& l) { l.extraSize = 0; }), true},
        LocalCase{"wrong_signature", With([](Local& l) { l.signature = er::kCentralSignature; }), false},
        LocalCase{"another_method", With([](Local& l) { l.method = 0; }), false},
        LocalCase{"another_crc", With([](Local& l) { l.crc = 1; }), false},
        LocalCase{"another_compressed_size", With([](Local& l) { l.compressed = 11; }), false},
        LocalCase{"another_uncompressed_size", With([](Local& l) { l.uncompressed = 21; }), false},
        LocalCase{"another_name_length", With([](Local& l) { l.nameSize = 6; }), false},
        // Sizes left to the local Zip64 field, or to a data descriptor, are not compared.
        LocalCase{"zip64_sizes", With([](Local& l) { l.compressed = l.uncompressed = kMax32; }), true},
        LocalCase{"descriptor_with_zeros",
                  With([](Local& l) {
                    // The flag is what lets the zeros pass: without it, a CRC-32 of 0 against
                    // 0xCAFEF00D is refused, as in another_crc.
                    l.flags = er::kFlagDataDescriptor;
                    l.crc = l.compressed = l.uncompressed = 0;
                  }),
                  true},
        LocalCase{"descriptor_with_another_method",
                  With([](Local& l) {
                    // The flag excuses the CRC-32 and the sizes, not the method: 12 against the
                    // central record's 8 is still refused.
                    l.flags = er::kFlagDataDescriptor;
                    l.method = 12;
                  }),
                  false}),
    [](const testing::TestParamInfo<LocalCase>& info) { return std::string(info.param.label); });

}  // namespace
