// end_record_test.cpp -- finding the end record as minizip does, and telling the two archives it gets wrong.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "src/extract/end_record.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

namespace er = zrvarn::end_record;
using zrvarn::test::BuildZip;
using zrvarn::test::RawEntry;
using zrvarn::test::RawOptions;

er::Tail TailOf(const std::string& bytes) {
  er::Tail tail;
  tail.fileSize = bytes.size();
  tail.start = bytes.size() > er::kTailSize ? bytes.size() - er::kTailSize : 0;
  tail.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(tail.start), bytes.end());
  return tail;
}

std::string EmptyRecord(uint16_t commentLength = 0) {
  std::string record("PK\x05\x06", 4);
  record.append(16, '\0');
  record.push_back(static_cast<char>(commentLength & 0xFF));
  record.push_back(static_cast<char>(commentLength >> 8));
  return record;
}

struct EmptyCase {
  const char* label;
  std::string bytes;
  bool empty;
};

std::ostream& operator<<(std::ostream& os, const EmptyCase& c) { return os << c.label; }

class EmptyArchiveTest : public testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyArchiveTest, IsALoneRecordOfNothingWhoseCommentFillsTheFile) {
  EXPECT_EQ(er::IsEmptyArchive(TailOf(GetParam().bytes)), GetParam().empty);
}

std::string WithByte(std::string bytes, size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Records, EmptyArchiveTest,
    testing::Values(EmptyCase{"bare_record", EmptyRecord(), true},
                    EmptyCase{"comment_fills_the_rest", EmptyRecord(5) + "hello", true},
                    EmptyCase{"longest_comment", EmptyRecord(0xFFFF) + std::string(0xFFFF, 'c'), true},
                    EmptyCase{"comment_shorter_than_the_rest", EmptyRecord(2) + "hello", false},
                    EmptyCase{"comment_longer_than_the_rest", EmptyRecord(9) + "hello", false},
                    EmptyCase{"count_of_one", WithByte(EmptyRecord(), 10, 1), false},
                    EmptyCase{"count_on_disk_of_one", WithByte(EmptyRecord(), 8, 1), false},
                    EmptyCase{"directory_size", WithByte(EmptyRecord(), 12, 46), false},
                    EmptyCase{"directory_offset", WithByte(EmptyRecord(), 16, 1), false},
                    EmptyCase{"second_disk", WithByte(EmptyRecord(), 4, 1), false},
                    EmptyCase{"no_signature", WithByte(EmptyRecord(), 3, 7), false},
                    EmptyCase{"short_file", std::string("PK\x05\x06", 4), false},
                    EmptyCase{"record_after_data", "data" + EmptyRecord(), false}),
    [](const testing::TestParamInfo<EmptyCase>& info) { return std::string(info.param.label); });

TEST(EndRecordTest, CentralDirectoryEndsWhereTheRecordSays) {
  const auto archive = BuildZip({RawEntry{"a.txt", "alpha"}, RawEntry{"b.txt", "beta"}}, RawOptions{0xFFFF, "note"});
  const auto end = er::CentralDirectoryEnd(TailOf(archive.bytes));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, archive.endRecord);
  const auto record = er::FindEndRecord(TailOf(archive.bytes));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->position, archive.endRecord);
  EXPECT_EQ(record->entries, 0xFFFF);
  EXPECT_EQ(record->centralDirectoryOffset, archive.centralRecords[0]);
}

TEST(EndRecordTest, TheLastRecordInTheFinalWindowWins) {
  // A record inside the comment stands nearer to the end: minizip takes it, and so do we.
  const auto inner = BuildZip({}, RawOptions{});
  const auto archive = BuildZip({RawEntry{"a.txt", "alpha"}}, RawOptions{std::nullopt, inner.bytes});
  const auto record = er::FindEndRecord(TailOf(archive.bytes));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->position, archive.endRecord + er::kRecordSize);
}

TEST(EndRecordTest, ARecordBeyondTheWindowIsNotFound) {
  const auto archive = BuildZip({RawEntry{"a.txt", "alpha"}});
  EXPECT_FALSE(er::FindEndRecord(TailOf(archive.bytes + std::string(er::kSearchWindow, 'x'))).has_value());
  EXPECT_TRUE(er::FindEndRecord(TailOf(archive.bytes + std::string(er::kSearchWindow - er::kRecordSize, 'x')))
                  .has_value());
}

TEST(EndRecordTest, AZip64LocatorLeavesTheBoundToTheCount) {
  auto archive = BuildZip({RawEntry{"a.txt", "alpha"}}, RawOptions{0xFFFF, ""});
  std::string locator("PK\x06\x07", 4);
  locator.append(er::kZip64LocatorSize - 4, '\0');
  const std::string bytes = archive.bytes.substr(0, archive.endRecord) + locator + archive.bytes.substr(archive.endRecord);
  const auto record = er::FindEndRecord(TailOf(bytes));
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->zip64Locator);
  EXPECT_FALSE(er::CentralDirectoryEnd(TailOf(bytes)).has_value());
}

TEST(EndRecordTest, CentralDirectoryStartsBeforeTheRecordByItsSizeWithAPrefixCounted) {
  const auto archive = BuildZip({RawEntry{"a.txt", "alpha"}, RawEntry{"b.txt", "beta"}}, RawOptions{std::nullopt, "note"});
  EXPECT_EQ(er::CentralDirectoryStart(TailOf(archive.bytes)), archive.centralRecords.at(0));
  // Bytes before the archive (a self-extracting stub) move it, not the stored offsets.
  const std::string prefix(1000, 'x');
  EXPECT_EQ(er::CentralDirectoryStart(TailOf(prefix + archive.bytes)), prefix.size() + archive.centralRecords.at(0));
}

TEST(EndRecordTest, CentralDirectoryStartComesFromTheZip64RecordWhenTheLocatorLeadsToOne) {
  auto archive = BuildZip({RawEntry{"a.txt", "alpha"}});
  const uint64_t directorySize = archive.endRecord - archive.centralRecords.at(0);
  const uint64_t zip64End = archive.endRecord;
  std::string zip64(zrvarn::zip_records::kZip64EndSize, '\0');
  zrvarn::zip_records::WriteLittle(reinterpret_cast<unsigned char*>(&zip64[0]), zrvarn::zip_records::kZip64EndSignature, 4);
  zrvarn::zip_records::WriteLittle(reinterpret_cast<unsigned char*>(&zip64[40]), directorySize, 8);
  std::string locator(zrvarn::zip_records::kZip64LocatorSize, '\0');
  zrvarn::zip_records::WriteLittle(reinterpret_cast<unsigned char*>(&locator[0]), zrvarn::zip_records::kZip64LocatorSignature, 4);
  zrvarn::zip_records::WriteLittle(reinterpret_cast<unsigned char*>(&locator[8]), zip64End, 8);
  std::string end = archive.bytes.substr(archive.endRecord);
  // The classic fields say nothing usable, as in an archive past their limits.
  zrvarn::zip_records::WriteLittle(reinterpret_cast<unsigned char*>(&end[12]), 0xFFFFFFFF, 4);
  const std::string bytes = archive.bytes.substr(0, archive.endRecord) + zip64 + locator + end;
  EXPECT_EQ(er::CentralDirectoryStart(TailOf(bytes)), archive.centralRecords.at(0));
}

TEST(EndRecordTest, ReadsTheTailOfALargeFileThroughTheOpenHook) {
  zrvarn::test::TempDir dir;
  const auto archive = BuildZip({RawEntry{"big", zrvarn::test::RandomBytes(200000, 7)}});
  const std::string path = dir / "big.zip";
  zrvarn::test::WriteFile(path, archive.bytes);
  const auto tail = er::ReadTail(path.c_str());
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->fileSize, archive.bytes.size());
  EXPECT_EQ(tail->bytes.size(), er::kTailSize);
  EXPECT_EQ(std::string(tail->bytes.begin(), tail->bytes.end()), archive.bytes.substr(tail->start));
  EXPECT_FALSE(er::ReadTail((dir / "missing.zip").c_str()).has_value());
}

}  // namespace
