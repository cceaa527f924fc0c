// thread_outcomes_test.cpp -- extraction gives the same lines, result and tree at any thread count.
//
// Workers decode entries ahead of the walk; whatever they do, what the call
// prints, returns and leaves on disk must be what one thread gives, also
// when an entry fails half-way, and nothing of an entry after a failure that
// stops the walk may exist.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "extraction_outcome.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

using zrvarn::test::BuildZip;
using zrvarn::test::ExtractAt;
using zrvarn::test::ExtractionOutcome;
using zrvarn::test::RawArchive;
using zrvarn::test::RawEntry;
using zrvarn::test::TempDir;
using zrvarn::test::TextBytes;
using zrvarn::test::WriteFile;

constexpr size_t kLarge = 700 * 1024;  // several blocks of decoded bytes

// Entries of many sizes before the one that fails, and after it.
std::vector<RawEntry> Around(RawEntry failing) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < 6; ++i) {
    entries.emplace_back("before" + std::to_string(i) + ".txt", TextBytes(i % 2 == 0 ? kLarge : 3000 + i, 10 + i), 8);
  }
  entries.emplace_back("dir/", "");
  entries.push_back(std::move(failing));
  for (int i = 0; i < 6; ++i) {
    entries.emplace_back("after" + std::to_string(i) + ".txt", TextBytes(i % 2 == 0 ? kLarge : 2000 + i, 30 + i), 8);
  }
  return entries;
}

struct Row {
  const char* label;
  bool stops;  // the failure ends the walk
  std::string (*archive)();
  const char* line;  // what the failing entry prints (nothing for "whole")
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.label; }

std::string Unsafe() { return BuildZip(Around(RawEntry("../evil.txt", "evil", 8))).bytes; }

std::string Overlap() {
  // A record whose local header is the first entry's: same name length, data and CRC-32.
  std::vector<RawEntry> entries = Around(RawEntry("overlap.txt", TextBytes(kLarge, 10), 8));
  entries[7].zip64Central = true;
  entries[7].zip64Offset = 0;
  entries[7].name = "copied0.txt";
  return BuildZip(entries).bytes;
}

// A file below an earlier entry's file, which workers may have written ahead.
std::string BelowAFile() { return BuildZip(Around(RawEntry("before0.txt/under.txt", TextBytes(kLarge, 55), 8))).bytes; }

std::string CrcMismatch() {
  RawEntry failing("bad-crc.txt", TextBytes(kLarge, 50), 8);
  failing.crc = 0x12345678;
  return BuildZip(Around(std::move(failing))).bytes;
}

std::string Damaged() {
  const std::string data = TextBytes(kLarge, 51);
  // Half the data, then a last block of the reserved type.
  RawEntry failing("damaged.txt", data, 8);
  failing.stored = zrvarn::test::Deflate(data.substr(0, data.size() / 2), false) + "\x07";
  return BuildZip(Around(std::move(failing))).bytes;
}

std::string CutShort() {
  const std::string data = TextBytes(kLarge, 52);
  RawEntry failing("short.txt", data, 8);
  failing.stored = zrvarn::test::Deflate(data.substr(0, data.size() / 3), false);
  return BuildZip(Around(std::move(failing))).bytes;
}

std::string UnsupportedMethod() { return BuildZip(Around(RawEntry("method.txt", TextBytes(5000, 53), 99))).bytes; }

std::string Whole() { return BuildZip(Around(RawEntry("middle.txt", TextBytes(kLarge, 54), 8))).bytes; }

class ThreadOutcomes : public testing::TestWithParam<Row> {};

TEST_P(ThreadOutcomes, AreThoseOfOneThread) {
  const Row& row = GetParam();
  TempDir dir;
  const std::string archive = dir / "in.zip";
  WriteFile(dir.path() / "in.zip", row.archive());
  const ExtractionOutcome one = zrvarn::test::ExpectTheOutcomeOfOneThread(archive, dir.path());
  EXPECT_EQ(one.printed, row.line);
  if (row.stops) {
    EXPECT_EQ(one.result, -1);
    for (const std::string& name : one.tree) EXPECT_NE(name.rfind("after", 0), 0u) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Extraction, ThreadOutcomes,
                         testing::Values(
                             Row{"whole", false, Whole, ""},
                             Row{"unsafe_name", false, Unsafe, "error unsafe entry name ../evil.txt, skipped\n"},
                             Row{"overlap", false, Overlap, "error overlapping entry copied0.txt, skipped\n"},
                             Row{"below_a_file", false, BelowAFile,
                                 "error conflicting entry before0.txt/under.txt, skipped\n"},
                             Row{"crc_mismatch", true, CrcMismatch, "error -105 with zipfile in unzCloseCurrentFile\n"},
                             Row{"damaged_data", true, Damaged, "error -3 with zipfile in unzReadCurrentFile\n"},
                             Row{"cut_short", true, CutShort, "error -3 with zipfile in unzReadCurrentFile\n"},
                             Row{"unsupported_method", true, UnsupportedMethod,
                                 "error -103 with zipfile in unzOpenCurrentFilePassword\n"}),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

}  // namespace
