// end_record_test.cpp -- finding the end record as minizip does, and telling the two archives it gets wrong.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/extract/archive/end_record.h"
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

TEST(EndRecordTest, CentralDirectoryStartsBeforeTheRecordByItsSizeWithAPrefixCounted) {
  const auto archive = BuildZip({RawEntry{"a.txt", "alpha"}, RawEntry{"b.txt", "beta"}}, RawOptions{std::nullopt, "note"});
  EXPECT_EQ(er::CentralDirectoryStart(TailOf(archive.bytes)), archive.centralRecords.at(0));
  // Bytes before the archive (a self-extracting stub) move it, not the stored offsets.
  const std::string prefix(1000, 'x');
  EXPECT_EQ(er::CentralDirectoryStart(TailOf(prefix + archive.bytes)), prefix.size() + archive.centralRecords.at(0));
}

// Zip64 records put into a byte-built archive: a Zip64 end record and its
// locator, each where a case says, pointing where it says.
namespace zr = zrvarn::zip_records;

void Put(std::string& bytes, size_t at, uint64_t value, int size) {
  zr::WriteLittle(reinterpret_cast<unsigned char*>(&bytes[at]), value, size);
}

std::string Zip64EndRecord(uint64_t directorySize) {
  std::string record(zr::kZip64EndSize, '\0');
  Put(record, 0, zr::kZip64EndSignature, 4);
  Put(record, 4, zr::kZip64EndSize - 12, 8);
  Put(record, 40, directorySize, 8);
  return record;
}

std::string Zip64Locator(uint64_t recordOffset, uint32_t disk = 0, uint32_t disks = 1) {
  std::string locator(zr::kZip64LocatorSize, '\0');
  Put(locator, 0, zr::kZip64LocatorSignature, 4);
  Put(locator, 4, disk, 4);
  Put(locator, 8, recordOffset, 8);
  Put(locator, 16, disks, 4);
  return locator;
}

enum class Layout {
  kOrdinary,               // Zip64 end record, locator, end record
  kLocatorOfTwoDisks,      // the locator says 2 disks; the record it leads to is in the comment
  kLocatorOnDiskOne,       // the same on disk 1
  kLocatorLeadsNowhere,    // directly before the end record, no Zip64 record where it points
  kLocatorInTheComment,    // a valid locator and record after the end record, in its comment
  kRecordInTheComment,     // the locator before the end record, its record in the comment
  kRecordBeforeTheTail,    // the locator leads further back than the tail reaches
};

struct Zip64Case {
  const char* label;
  Layout layout;
  bool refused;
  bool zip64;  // minizip reads the Zip64 records (the end record's bound does not count)
};

std::ostream& operator<<(std::ostream& os, const Zip64Case& c) { return os << c.label; }

class Zip64RecordsTest : public testing::TestWithParam<Zip64Case> {};

TEST_P(Zip64RecordsTest, TheDirectoryIsWhereMinizipReadsItOrTheArchiveIsRefused) {
  const Zip64Case& c = GetParam();
  std::vector<RawEntry> entries = {RawEntry{"a.txt", "alpha"}};
  if (c.layout == Layout::kRecordBeforeTheTail) entries.push_back(RawEntry{"big", zrvarn::test::RandomBytes(100000, 3)});
  const auto archive = BuildZip(entries);
  const std::string body = archive.bytes.substr(0, archive.endRecord);
  const uint64_t directoryStart = archive.centralRecords.at(0);
  const uint64_t directorySize = archive.endRecord - directoryStart;
  std::string end = archive.bytes.substr(archive.endRecord);
  std::string bytes;
  // The end record's comment, when a case puts records into it.
  auto withComment = [&](const std::string& comment) {
    Put(end, 20, comment.size(), 2);
    return end + comment;
  };
  switch (c.layout) {
    case Layout::kOrdinary:
      bytes = body + Zip64EndRecord(directorySize) + Zip64Locator(body.size()) + end;
      break;
    case Layout::kLocatorOfTwoDisks:
    case Layout::kLocatorOnDiskOne: {
      // The review's forgery: a fake Zip64 end record of size 0 in the
      // comment would put the directory's start behind the end record.
      const bool twoDisks = c.layout == Layout::kLocatorOfTwoDisks;
      const uint64_t fake = body.size() + zr::kZip64LocatorSize + zr::kEndSize;
      Put(end, 12, directorySize + zr::kZip64LocatorSize, 4);  // the locator counted in, as minizip needs
      bytes = body + Zip64Locator(fake, twoDisks ? 0 : 1, twoDisks ? 2 : 1) + withComment(Zip64EndRecord(0));
      break;
    }
    case Layout::kLocatorLeadsNowhere:
      Put(end, 12, directorySize + zr::kZip64LocatorSize, 4);
      bytes = body + Zip64Locator(0) + end;
      break;
    case Layout::kLocatorInTheComment: {
      const uint64_t record = body.size() + zr::kEndSize;
      bytes = body + withComment(Zip64EndRecord(directorySize) + Zip64Locator(record));
      break;
    }
    case Layout::kRecordInTheComment: {
      const uint64_t record = body.size() + zr::kZip64LocatorSize + zr::kEndSize;
      Put(end, 12, directorySize + zr::kZip64LocatorSize, 4);
      bytes = body + Zip64Locator(record) + withComment(Zip64EndRecord(0));
      break;
    }
    case Layout::kRecordBeforeTheTail:
      // A Zip64 end record signature at the front of the file, out of the tail's reach.
      bytes = body + Zip64EndRecord(directorySize) + Zip64Locator(0) + end;
      Put(bytes, 0, zr::kZip64EndSignature, 4);
      break;
  }
  const auto start = er::CentralDirectoryStart(TailOf(bytes));
  const auto directoryEnd = er::CentralDirectoryEnd(TailOf(bytes));
  if (c.refused) {
    EXPECT_FALSE(start.has_value());
    EXPECT_FALSE(directoryEnd.has_value());
    return;
  }
  EXPECT_EQ(start, directoryStart);
  if (c.zip64) {
    EXPECT_FALSE(directoryEnd.has_value());
  } else {
    EXPECT_EQ(directoryEnd, directoryStart + directorySize + zr::kZip64LocatorSize);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Zip64RecordsTest,
    testing::Values(Zip64Case{"ordinary", Layout::kOrdinary, false, true},
                    Zip64Case{"locator_of_two_disks", Layout::kLocatorOfTwoDisks, false, false},
                    Zip64Case{"locator_on_disk_one", Layout::kLocatorOnDiskOne, false, false},
                    Zip64Case{"locator_leads_nowhere", Layout::kLocatorLeadsNowhere, false, false},
                    Zip64Case{"locator_in_the_comment", Layout::kLocatorInTheComment, true, true},
                    Zip64Case{"record_in_the_comment", Layout::kRecordInTheComment, true, true},
                    Zip64Case{"record_before_the_tail", Layout::kRecordBeforeTheTail, true, true}),
    [](const testing::TestParamInfo<Zip64Case>& info) { return std::string(info.param.label); });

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
