// cli_archives_test.cpp -- `zrvarn list` and `zrvarn test` on the peers' archives and the hostile set.
//
// list's lines are compared exactly with those that Python's zipfile reads
// from the same archive (expected_listing.py); test's verdict must be the
// result of extracting the archive into a fresh destination, on every
// archive; each line test prints names a reason.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using zrvarn::test::ReadFile;
using zrvarn::test::RunCommand;
using zrvarn::test::ShellQuote;
using zrvarn::test::TempDir;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

struct CommandRun {
  int status;
  std::string out;
};

CommandRun Shell(const TempDir& dir, const std::string& command) {
  const std::string out = dir / "out.txt";
  CommandRun run;
  run.status = RunCommand("((" + command + ") >" + ShellQuote(out) + " 2>/dev/null)");
  run.out = ReadFile(out);
  return run;
}

CommandRun Zrvarn(const TempDir& dir, const std::string& args) { return Shell(dir, ShellQuote(ZRVARN_CLI) + " " + args); }

std::vector<std::string> ZipsIn(const fs::path& directory) {
  std::vector<std::string> zips;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() == ".zip") zips.push_back(entry.path().string());
  }
  std::sort(zips.begin(), zips.end());
  return zips;
}

// The reasons that test's lines end with.
bool EndsWithAReason(const std::string& line) {
  for (const char* reason : {": unsafe name", ": overlapping", ": conflicts with an earlier entry",
                             ": unsupported method", ": encrypted", ": damaged header", ": damaged data",
                             ": CRC-32 mismatch", ": read error", ": out of memory"}) {
    const std::string r = reason;
    if (line.size() >= r.size() && line.compare(line.size() - r.size(), r.size(), r) == 0) return true;
  }
  return false;
}

// test's verdict against extraction's result, and the form of its lines.
void ExpectTestAgreesWithExtraction(const TempDir& dir, const std::string& archive) {
  const CommandRun test = Zrvarn(dir, "test " + ShellQuote(archive));
  const std::string dest = dir / ("dest-" + fs::path(archive).filename().string());
  const CommandRun unzip = Zrvarn(dir, "unzip " + ShellQuote(archive) + " -d " + ShellQuote(dest));
  EXPECT_EQ(test.status, unzip.status) << archive << "\n" << test.out << "--- extraction:\n" << unzip.out;
  // Whole, an entry that fails, or an archive that cannot be read.
  EXPECT_TRUE(test.status == 0 || test.status == 1 || test.status == 3) << archive;
  bool namedEntry = false;
  size_t from = 0;
  for (size_t end; (end = test.out.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = test.out.substr(from, end - from);
    if (line.rfind("error ", 0) == 0) continue;  // the walk's own lines, as extraction prints them
    EXPECT_TRUE(EndsWithAReason(line)) << archive << ": " << line;
    namedEntry = true;
  }
  if (namedEntry) {
    // A failed extraction names a failing entry too, found by the same check when the cause finder sees none.
    const CommandRun why =
        Shell(dir, ShellQuote(ZRVARN_CLI) + " unzip " + ShellQuote(archive) + " -d " + ShellQuote(dest + "-again") +
                       " 2>&1 >/dev/null");
    EXPECT_EQ(why.out.find(" failed\n"), std::string::npos) << archive << ": " << why.out;
  }
}

class PeerArchives : public testing::Test {
 protected:
  // The writers' archives of one small tree: Info-ZIP zip, bsdtar, 7-Zip and
  // Python's zipfile (deflate, bzip2, LZMA), then the method archives.
  std::vector<std::string> Archives() {
    const fs::path tree = dir_.path() / "tree";
    WriteFile(tree / "a.txt", "alpha\n");
    WriteFile(tree / "sub/b.txt", std::string(10000, 'b'));
    WriteFile(tree / "sub/deeper/empty", "");
    std::vector<std::string> archives;
    const std::string in = "cd " + ShellQuote(tree.string()) + " && ";
    const std::pair<const char*, std::string> writers[] = {
        {"zip.zip", "zip -qr ../zip.zip ."},
        {"bsdtar.zip", "bsdtar --format zip -cf ../bsdtar.zip ."},
        {"7zz.zip", "7zz a -tzip ../7zz.zip . >/dev/null"},
        {"python.zip",
         "python3 -c \"import zipfile,os\nwith zipfile.ZipFile('../python.zip','w') as z:\n"
         "  z.write('a.txt', compress_type=zipfile.ZIP_DEFLATED)\n"
         "  z.write('sub/b.txt', compress_type=zipfile.ZIP_BZIP2)\n"
         "  z.write('sub/deeper/empty', compress_type=zipfile.ZIP_LZMA)\""},
    };
    for (const auto& writer : writers) {
      EXPECT_EQ(RunCommand(in + writer.second), 0) << writer.first;
      archives.push_back(dir_ / writer.first);
    }
    for (const std::string& zip : ZipsIn(ZRVARN_METHOD_ARCHIVES_DIR)) archives.push_back(zip);
    return archives;
  }

  TempDir dir_;
};

TEST_F(PeerArchives, ListPrintsWhatPythonsZipfileReads) {
  for (const std::string& archive : Archives()) {
    const CommandRun expected = Shell(dir_, "python3 " + ShellQuote(ZRVARN_EXPECTED_LISTING) + " " + ShellQuote(archive));
    ASSERT_EQ(expected.status, 0) << archive;
    const CommandRun list = Zrvarn(dir_, "list " + ShellQuote(archive));
    EXPECT_EQ(list.status, 0) << archive;
    EXPECT_EQ(list.out, expected.out) << archive;
  }
}

TEST_F(PeerArchives, TestPassesExactlyWhatExtractionExtractsWhole) {
  for (const std::string& archive : Archives()) ExpectTestAgreesWithExtraction(dir_, archive);
}

// Every one of them, a file entry "link" followed by "link/evil.txt" among
// them: the check refuses the second by the names, as extraction does.
TEST(HostileArchives, ListReadsOrRefusesAndTestAgreesWithExtraction) {
  for (const std::string& archive : ZipsIn(ZRVARN_HOSTILE_DIR)) {
    TempDir dir;
    const CommandRun list = Zrvarn(dir, "list " + ShellQuote(archive));
    EXPECT_TRUE(list.status == 0 || list.status == 3) << archive << " " << list.status;
    const CommandRun expected = Shell(dir, "python3 " + ShellQuote(ZRVARN_EXPECTED_LISTING) + " " + ShellQuote(archive));
    if (list.status == 0 && expected.status == 0) {
      EXPECT_EQ(list.out, expected.out) << archive;
    }
    ExpectTestAgreesWithExtraction(dir, archive);
  }
}

}  // namespace
