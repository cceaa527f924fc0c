// cli_test.cpp -- zrvarn: commands, exit status, and which words go to which stream.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using zrvarn::test::ReadFile;
using zrvarn::test::ShellQuote;
using zrvarn::test::TempDir;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun Zrvarn(const TempDir& dir, const std::string& args) {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  ToolRun run;
  run.status = zrvarn::test::RunCommand("(" + ShellQuote(ZRVARN_CLI) + " " + args + " >" + ShellQuote(out) + " 2>" +
                                        ShellQuote(err) + ")");
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

void MakeBook(const fs::path& root, const std::string& mimetype = "application/epub+zip") {
  WriteFile(root / "mimetype", mimetype);
  WriteFile(root / "OEBPS" / "chapter.xhtml", "<html/>");
}

TEST(Zrvarn, PacksAnEpubAndSummarisesOnStandardError) {
  TempDir dir;
  MakeBook(dir.path() / "book");
  const ToolRun run = Zrvarn(dir, ShellQuote(dir / "book") + " " + ShellQuote(dir / "book.epub"));
  EXPECT_EQ(run.status, 2) << "a command is needed";

  const ToolRun epub = Zrvarn(dir, "epub " + ShellQuote(dir / "book") + " " + ShellQuote(dir / "book.epub"));
  EXPECT_EQ(epub.status, 0) << epub.err;
  EXPECT_EQ(epub.out, "");
  const auto size = fs::file_size(dir.path() / "book.epub");
  EXPECT_EQ(epub.err, "zrvarn: wrote " + (dir / "book.epub") + ": 2 entries, 27 bytes in files, " +
                          std::to_string(size) + " bytes in the archive\n");
  EXPECT_EQ(ReadFile(dir.path() / "book.epub").substr(30, 28), "mimetypeapplication/epub+zip");
}

struct MimetypeCase {
  const char* name;
  bool present;
  const char* content;
  const char* warning;  // empty: none
};

std::ostream& operator<<(std::ostream& os, const MimetypeCase& c) { return os << c.name; }

class MimetypeWarning : public testing::TestWithParam<MimetypeCase> {};

TEST_P(MimetypeWarning, WarnsBeforePackingWithoutChangingTheResult) {
  const MimetypeCase c = GetParam();
  TempDir dir;
  WriteFile(dir.path() / "book" / "a.txt", "a");
  if (c.present) WriteFile(dir.path() / "book" / "mimetype", c.content);
  const ToolRun run = Zrvarn(dir, "epub " + ShellQuote(dir / "book") + " " + ShellQuote(dir / "out.epub"));
  EXPECT_EQ(run.status, c.present ? 0 : 1);
  const std::string warning = c.warning;
  if (warning.empty()) {
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(run.err.rfind("zrvarn: warning: " + (dir / "book/mimetype") + warning + "\n", 0), 0u) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MimetypeWarning,
    testing::Values(MimetypeCase{"right", true, "application/epub+zip", ""},
                    MimetypeCase{"missing", false, "", " is missing; an EPUB needs it as its first entry"},
                    MimetypeCase{"wrong", true, "application/zip", " does not hold exactly \"application/epub+zip\""},
                    MimetypeCase{"trailing_newline", true, "application/epub+zip\n",
                                 " does not hold exactly \"application/epub+zip\""}),
    [](const testing::TestParamInfo<MimetypeCase>& info) { return std::string(info.param.name); });

TEST(Zrvarn, UnzipAddsTheTrailingSeparatorAndKeepsLibraryLinesOnStandardOutput) {
  TempDir dir;
  MakeBook(dir.path() / "book");
  ASSERT_EQ(Zrvarn(dir, "zip " + ShellQuote(dir / "book") + " " + ShellQuote(dir / "book.zip")).status, 0);
  const ToolRun unzip = Zrvarn(dir, "unzip " + ShellQuote(dir / "book.zip") + " " + ShellQuote(dir / "out"));
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
  EXPECT_EQ(unzip.out, "");
  EXPECT_EQ(ReadFile(dir.path() / "out" / "OEBPS" / "chapter.xhtml"), "<html/>");
  EXPECT_NE(unzip.err.find("zrvarn: extracted "), std::string::npos) << unzip.err;

  const ToolRun missing = Zrvarn(dir, "unzip " + ShellQuote(dir / "none.zip") + " " + ShellQuote(dir / "out2"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "zrvarn: extracting " + (dir / "none.zip") + " failed\n");
}

TEST(Zrvarn, VersionHelpAndUsageErrors) {
  TempDir dir;
  const ToolRun version = Zrvarn(dir, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("ZR_Varn 1.0.1", 0), 0u) << version.out;
  const ToolRun help = Zrvarn(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: zrvarn epub SRC_DIR OUT.epub", 0), 0u) << help.out;
  for (const char* args : {"", "pack a b", "zip onlyone", "unzip a b c"}) {
    const ToolRun run = Zrvarn(dir, args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_EQ(run.out, "") << args;
    EXPECT_NE(run.err.find("usage: zrvarn"), std::string::npos) << args;
  }
}

TEST(Zrvarn, FailedPackingExitsWithOne) {
  TempDir dir;
  const ToolRun run = Zrvarn(dir, "zip " + ShellQuote(dir / "missing") + " " + ShellQuote(dir / "out.zip"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zrvarn: packing " + (dir / "missing") + " into " + (dir / "out.zip") + " failed\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out.zip"));
}

}  // namespace
