// names_peer_test.cpp -- names of legacy and Unicode-path archives, checked against and carried through peers.
//
// Python's zipfile reads names without the UTF-8 flag as code page 437, as
// this library does natively: both extract the same archive of DOS names to
// the same tree. That tree, packed again by Info-ZIP zip (UTF-8 without the
// flag), by Python's zipfile (UTF-8 with it) and by this library, comes back
// under the same names. A peer that is missing skips its case.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

using zrvarn::test::BuildZip;
using zrvarn::test::CaptureStdout;
using zrvarn::test::HaveTool;
using zrvarn::test::ListTree;
using zrvarn::test::RawEntry;
using zrvarn::test::ReadTree;
using zrvarn::test::RunCommand;
using zrvarn::test::ShellQuote;
using zrvarn::test::TempDir;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

RawEntry DosEntry(std::string name, std::string data, std::string centralExtra = "") {
  RawEntry entry(std::move(name), std::move(data), 8);
  entry.madeBy = 0x0014;  // MS-DOS / Windows
  entry.centralExtra = std::move(centralExtra);
  return entry;
}

// Names as Windows' archiver and DOS tools store them (code page 437, no flag).
std::vector<RawEntry> OemEntries() {
  std::string upper;
  for (int b = 0x80; b <= 0xFF; ++b) upper.push_back(static_cast<char>(b));
  return {DosEntry("caf\x82.txt", "café"), DosEntry("dir\x81/\x9a" "ber.txt", "Über"),
          DosEntry("\x8e\x99\x9a/" + upper.substr(0, 64) + "/" + upper.substr(64) + ".txt", "all"),
          DosEntry("plain/ascii.txt", "ascii")};
}

int Extract(const std::string& archive, const std::string& dest, std::string* printed) {
  int result = 99;
  *printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
  return result;
}

// Names of '\\' separators alone from a DOS host, as PowerShell 5.1 writes
// them, split into the same directories by Info-ZIP unzip and bsdtar as by
// this library. (Where a name mixes in a '/', unzip keeps its '\\', and
// bsdtar splits Unix hosts' names too; this library follows the host alone.)
TEST(NamesPeerTest, PeersSplitBackslashNamesFromDosIntoTheSameTree) {
  TempDir dir;
  const std::string archive = dir / "backslashes.zip";
  WriteFile(archive, BuildZip({DosEntry("docs\\guide\\", ""), DosEntry("docs\\guide\\intro.txt", "intro"),
                               DosEntry("dir\\sub\\file.txt", "file"), DosEntry("top.txt", "top")})
                         .bytes);
  std::string printed;
  ASSERT_EQ(Extract(archive, dir / "ours/", &printed), 0);
  EXPECT_EQ(printed, "");
  const std::vector<std::string> expected = {"dir/", "dir/sub/", "dir/sub/file.txt", "docs/", "docs/guide/",
                                             "docs/guide/intro.txt", "top.txt"};
  EXPECT_EQ(ListTree(dir.path() / "ours"), expected);
  // unzip warns that the archive "appears to use backslashes" and exits with 1.
  const std::vector<std::pair<const char*, std::string>> peers = {
      {"unzip", "unzip -q " + ShellQuote(archive) + " -d PEER; test $? -le 1"},
      {"bsdtar", "mkdir PEER && bsdtar -xf " + ShellQuote(archive) + " -C PEER"}};
  for (const auto& peer : peers) {
    if (!HaveTool(peer.first)) continue;
    const fs::path out = dir.path() / peer.first;
    std::string command = peer.second;
    for (size_t at; (at = command.find("PEER")) != std::string::npos;) {
      command.replace(at, 4, ShellQuote(zrvarn::test::PathString(out)));
    }
    std::string output;
    ASSERT_EQ(RunCommand(command, &output), 0) << command << "\n" << output;
    EXPECT_EQ(ListTree(out), expected) << peer.first;
    EXPECT_EQ(ReadTree(out), ReadTree(dir.path() / "ours")) << peer.first;
  }
}

TEST(NamesPeerTest, PythonExtractsDosNamesUnderTheSameNames) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  const std::string archive = dir / "dos.zip";
  WriteFile(archive, BuildZip(OemEntries()).bytes);
  std::string printed;
  ASSERT_EQ(Extract(archive, dir / "ours/", &printed), 0);
  EXPECT_EQ(printed, "");
  std::string output;
  ASSERT_EQ(RunCommand("python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " +
                           ShellQuote(archive) + " " + ShellQuote(dir / "python"),
                       &output),
            0)
      << output;
  EXPECT_EQ(ListTree(dir.path() / "ours"), ListTree(dir.path() / "python"));
  EXPECT_TRUE(ReadTree(dir.path() / "ours") == ReadTree(dir.path() / "python")) << "contents differ";
  EXPECT_EQ(ReadTree(dir.path() / "ours").front(), std::make_pair(std::string("caf\xC3\xA9.txt"), std::string("café")));
}

struct Packer {
  const char* label;
  const char* tool;     // what must be on PATH; null for this library
  const char* command;  // run in the tree; ARCHIVE and SCRIPT are replaced
};

std::ostream& operator<<(std::ostream& os, const Packer& p) { return os << p.label; }

class NamesRoundTripTest : public testing::TestWithParam<Packer> {};

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

TEST_P(NamesRoundTripTest, TreeOfDecodedNamesComesBackUnderTheSameNames) {
  const Packer& p = GetParam();
  if (p.tool != nullptr && !HaveTool(p.tool)) GTEST_SKIP() << p.tool << " is not installed";
  TempDir dir;
  // Every rule at once: DOS names, UTF-8 without the flag, a Unicode Path
  // field beside "?"s, flagged UTF-8.
  std::vector<RawEntry> entries = OemEntries();
  entries.push_back(RawEntry{"na\xC3\xAFve/r\xC3\xA9sum\xC3\xA9.txt", "unix"});
  entries.push_back(DosEntry("??.txt", "field", zrvarn::test::UnicodePathField(zrvarn::test::Crc32("??.txt"),
                                                                               "\xE6\x97\xA5\xE6\x9C\xAC.txt")));
  entries.push_back(RawEntry{"\xE2\x82\xAC/flagged.txt", "flag", 0, 0x0800});
  const std::string first = dir / "first.zip";
  WriteFile(first, BuildZip(entries).bytes);
  std::string printed;
  ASSERT_EQ(Extract(first, dir / "tree/", &printed), 0) << printed;

  const std::string again = dir / "again.zip";
  if (p.tool == nullptr) {
    ASSERT_EQ(ZR_CreateZipFromDir((dir / "tree").c_str(), again.c_str()), 0);
  } else {
    std::string output;
    const std::string command = "cd " + ShellQuote(dir / "tree") + " && LC_ALL=C.UTF-8 " +
                                Replace(Replace(p.command, "ARCHIVE", ShellQuote(again)), "SCRIPT",
                                        ShellQuote(ZRVARN_MAKE_ARCHIVE_SCRIPT));
    ASSERT_EQ(RunCommand(command, &output), 0) << command << "\n" << output;
  }
  ASSERT_EQ(Extract(again, dir / "back/", &printed), 0) << printed;
  EXPECT_EQ(printed, "");
  EXPECT_EQ(ListTree(dir.path() / "back"), ListTree(dir.path() / "tree"));
  EXPECT_TRUE(ReadTree(dir.path() / "back") == ReadTree(dir.path() / "tree")) << "contents differ";
  EXPECT_EQ(ListTree(dir.path() / "tree").size(), 13u);
}

INSTANTIATE_TEST_SUITE_P(Packers, NamesRoundTripTest,
                         testing::Values(Packer{"infozip_zip", "zip", "zip -q -r ARCHIVE ."},
                                         Packer{"python_zipfile", "python3", "python3 SCRIPT tree deflated . ARCHIVE"},
                                         Packer{"this_library", nullptr, ""}),
                         [](const testing::TestParamInfo<Packer>& info) { return std::string(info.param.label); });

}  // namespace
