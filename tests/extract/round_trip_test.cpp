// round_trip_test.cpp -- archives written by other programs extract to the tree they were made from.
//
// Each peer writer packs one tree made here (nested and empty directories,
// empty files, names with spaces and non-ASCII letters, files at the edges of
// the 8192-byte and 65536-byte blocks, one of a few MB); the extracted tree must equal it
// byte for byte. A writer that is missing skips its case.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "ZR_Varn.h"
#include "test_support.h"

namespace {

using zrvarn::test::CaptureStdout;
using zrvarn::test::HaveTool;
using zrvarn::test::ListTree;
using zrvarn::test::ReadFile;
using zrvarn::test::ReadTree;
using zrvarn::test::RunCommand;
using zrvarn::test::ShellQuote;
using zrvarn::test::TempDir;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

void MakeSourceTree(const fs::path& root) {
  WriteFile(root / "top.txt", "top level\n");
  WriteFile(root / "empty", "");
  WriteFile(root / "sub/with space.txt", "spaced\n");
  WriteFile(root / zrvarn::test::U8Path("sub/deeper/\xc3\x9cn\xc3\xaf c\xc3\xb6" "d\xc3\xa9.txt"), "umlauts\n");
  WriteFile(root / zrvarn::test::U8Path("\xe6\x97\xa5\xe6\x9c\xac/\xe6\x96\x87\xe6\x9b\xb8.txt"), "kanji\n");
  WriteFile(root / "sub/deeper/deepest/empty too", "");
  fs::create_directories(root / "empty dir");
  for (size_t size : {size_t{1}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{16384}, size_t{65535}, size_t{65536}, size_t{65537}}) {
    WriteFile(root / ("edges/text-" + std::to_string(size)), zrvarn::test::TextBytes(size, static_cast<uint32_t>(size)));
    WriteFile(root / ("edges/random-" + std::to_string(size)),
              zrvarn::test::RandomBytes(size, static_cast<uint32_t>(size)));
  }
  WriteFile(root / "big/mixed.bin",
            zrvarn::test::TextBytes(2 << 20, 11) + zrvarn::test::RandomBytes(1 << 20, 12) +
                zrvarn::test::TextBytes(12345, 13));
}

struct Writer {
  const char* label;
  const char* tool;     // what must be on PATH
  const char* command;  // run in the source tree; ARCHIVE and SCRIPT are replaced
};

std::ostream& operator<<(std::ostream& os, const Writer& w) { return os << w.label; }

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

fs::path Script() { return zrvarn::test::U8Path(ZRVARN_MAKE_ARCHIVE_SCRIPT); }

class PeerWriterTest : public testing::TestWithParam<Writer> {};

TEST_P(PeerWriterTest, ExtractsToTheTreeItWasMadeFrom) {
  const Writer& w = GetParam();
  if (!HaveTool(w.tool)) GTEST_SKIP() << w.tool << " is not installed";
  TempDir dir;
  const fs::path source = dir.path() / "source";
  MakeSourceTree(source);
  const std::string archive = dir / "peer.zip";
  std::string output;
  const std::string command = "cd " + ShellQuote(zrvarn::test::PathString(source)) + " && LC_ALL=C.UTF-8 " +
                              Replace(Replace(w.command, "ARCHIVE", ShellQuote(archive)), "SCRIPT",
                                      ShellQuote(zrvarn::test::PathString(Script())));
  ASSERT_EQ(RunCommand(command, &output), 0) << command << "\n" << output;

  const std::string dest = dir / "out/dest/";
  int result = 99;
  const std::string printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(ListTree(dest), ListTree(source));
  EXPECT_TRUE(ReadTree(dest) == ReadTree(source)) << "file contents differ";
  size_t besideDest = 0;
  for (const auto& entry : fs::directory_iterator(dir.path() / "out")) besideDest += entry.path().filename() != "dest";
  EXPECT_EQ(besideDest, 0u) << "nothing beside the destination";
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PeerWriterTest,
    testing::Values(Writer{"zip_deflated", "zip", "zip -q -r ARCHIVE ."},
                    Writer{"zip_stored", "zip", "zip -q -0 -r ARCHIVE ."},
                    // Written to a pipe, zip cannot seek back: sizes and CRCs follow the data.
                    Writer{"zip_streamed", "zip", "zip -q -r - . | cat > ARCHIVE"},
                    Writer{"zip_data_descriptors", "zip", "zip -q -fd -r ARCHIVE ."},
                    // Bytes before the archive, as a self-extracting stub puts there: offsets
                    // left as they were, and adjusted to the stub by zip -A.
                    Writer{"zip_behind_a_stub", "zip",
                           "zip -q -r ../part.zip . && { head -c 4096 /dev/zero; cat ../part.zip; } > ARCHIVE"},
                    Writer{"zip_behind_a_stub_adjusted", "zip",
                           "zip -q -r ../part.zip . && { head -c 4096 /dev/zero; cat ../part.zip; } > ARCHIVE && "
                           "zip -q -A ARCHIVE"},
                    // Java's jar, without its manifest: data descriptors after deflated entries.
                    Writer{"jar", "jar", "jar cfM ARCHIVE ."},
                    Writer{"sevenzip", "7zz", "7zz a -tzip -bso0 -bsp0 ARCHIVE ."},
                    Writer{"bsdtar", "bsdtar", "bsdtar --format zip -cf ARCHIVE ."},
                    Writer{"python_deflated", "python3", "python3 SCRIPT tree deflated . ARCHIVE"},
                    Writer{"python_stored", "python3", "python3 SCRIPT tree stored . ARCHIVE"},
                    Writer{"python_zip64_everywhere", "python3", "python3 SCRIPT tree zip64 . ARCHIVE"},
                    // To a pipe, zipfile writes data descriptors too.
                    Writer{"python_streamed", "python3", "python3 SCRIPT tree deflated . - | cat > ARCHIVE"}),
    [](const testing::TestParamInfo<Writer>& info) { return std::string(info.param.label); });

// Archives of many entries: the last 50 named tail/f<i> and holding "<i>",
// so that the entries past 65535 show on disk, the others empty and named
// same/f<i % 10> (few files to make and remove, none truncated with data).
struct ManyEntry {
  std::string name;
  std::string data;
};

ManyEntry ManyEntryAt(size_t i, size_t count) {
  if (i >= count - 50) return {"tail/f" + std::to_string(i), std::to_string(i)};
  return {"same/f" + std::to_string(i % 10), ""};
}

void ExpectManyExtracted(const std::string& archive, size_t count, const fs::path& dir) {
  const std::string dest = zrvarn::test::PathString(dir / "dest") + "/";
  int result = 99;
  const std::string printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  std::map<std::string, std::string> expected;
  for (size_t i = 0; i < count; ++i) {
    const ManyEntry entry = ManyEntryAt(i, count);
    expected[entry.name] = entry.data;
  }
  const auto extracted = ReadTree(dir / "dest");
  EXPECT_EQ((std::map<std::string, std::string>(extracted.begin(), extracted.end())), expected);
}

struct ManyCase {
  const char* label;
  size_t count;
};

std::ostream& operator<<(std::ostream& os, const ManyCase& c) { return os << c.label; }

class ManyEntriesTest : public testing::TestWithParam<ManyCase> {};

// Python writes Zip64 end records past 65535 entries; at exactly 65535 it
// writes the count 0xFFFF without them.
TEST_P(ManyEntriesTest, PythonArchiveExtractsEveryEntry) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  const std::string archive = dir / "many.zip";
  std::string output;
  const std::string command = "python3 " + ShellQuote(zrvarn::test::PathString(Script())) + " many " +
                              std::to_string(GetParam().count) + " " + ShellQuote(archive);
  ASSERT_EQ(RunCommand(command, &output), 0) << output;
  ExpectManyExtracted(archive, GetParam().count, dir.path());
}

// minizip 1.1 itself writes 0xFFFF and no Zip64 records for 65535 entries
// and more, so the count alone would lose every entry past it.
TEST_P(ManyEntriesTest, MinizipArchiveExtractsEveryEntry) {
  TempDir dir;
  const std::string archive = dir / "many.zip";
  zipFile writer = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(writer, nullptr);
  for (size_t i = 0; i < GetParam().count; ++i) {
    const ManyEntry entry = ManyEntryAt(i, GetParam().count);
    ASSERT_EQ(zipOpenNewFileInZip64(writer, entry.name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(writer, entry.data.data(), static_cast<unsigned>(entry.data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(writer), ZIP_OK);
  }
  ASSERT_EQ(zipClose(writer, nullptr), ZIP_OK);
  ExpectManyExtracted(archive, GetParam().count, dir.path());
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyEntriesTest,
                         testing::Values(ManyCase{"exactly_65535", 65535}, ManyCase{"more_than_65535", 70000}),
                         [](const testing::TestParamInfo<ManyCase>& info) { return std::string(info.param.label); });

TEST(EmptyArchiveTest, PythonsEmptyArchiveExtractsNothingAndSucceeds) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  const std::string archive = dir / "empty.zip";
  ASSERT_EQ(RunCommand("python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], \"w\").close()' " +
                       ShellQuote(archive)),
            0);
  ASSERT_EQ(fs::file_size(archive), 22u);
  const std::string dest = dir / "dest/";
  int result = 99;
  const std::string printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(ListTree(dir.path()), std::vector<std::string>{"empty.zip"});
}

}  // namespace
