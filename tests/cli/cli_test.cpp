// cli_test.cpp -- zrvarn: commands, exit status, and which words go to which stream.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tests/extract/zip_bytes.h"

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

ToolRun Zrvarn(const TempDir& dir, const std::string& args, const std::string& environment = "") {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  ToolRun run;
  run.status = zrvarn::test::RunCommand("(" + environment + (environment.empty() ? "" : " ") + ShellQuote(ZRVARN_CLI) +
                                        " " + args + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + ")");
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
  EXPECT_EQ(missing.err, "zrvarn: cannot read " + (dir / "none.zip") + ": No such file or directory\n");
}

TEST(Zrvarn, VersionHelpAndUsageErrors) {
  TempDir dir;
  for (const char* flag : {"--version", "-V"}) {
    const ToolRun version = Zrvarn(dir, flag);
    EXPECT_EQ(version.status, 0) << flag;
    EXPECT_EQ(version.out.rfind("ZR_Varn 1.0.1", 0), 0u) << version.out;
  }
  const ToolRun help = Zrvarn(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: zrvarn [-q] epub SRC_DIR OUT.epub", 0), 0u) << help.out;
  for (const char* args : {"", "pack a b", "zip onlyone", "unzip a b c", "list", "test a b", "-q"}) {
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
  EXPECT_EQ(run.err, "zrvarn: cannot read " + (dir / "missing") + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out.zip"));
}

// After a failed call the tool says why, in one line on standard error; the
// library's own lines stay on standard output. Paths are relative to the
// test's directory, where the tool runs.
struct CauseCase {
  const char* label;
  void (*setup)(const fs::path& dir);
  const char* args;
  bool asOtherUser;  // run as "nobody", for files that root could read
  const char* out;
  const char* err;
};

std::ostream& operator<<(std::ostream& os, const CauseCase& c) { return os << c.label; }

void Tree(const fs::path& dir) {
  WriteFile(dir / "ur" / "a.txt", "a");
  WriteFile(dir / "ur" / "secret", "s");
  fs::permissions(dir / "ur" / "secret", fs::perms::none);
}
void Notes(const fs::path& dir) {
  WriteFile(dir / "notes.txt", "not a directory");
  WriteFile(dir / "keep.zip", "a good archive");
}
void TargetDirectory(const fs::path& dir) {
  WriteFile(dir / "ur" / "a.txt", "a");
  fs::create_directories(dir / "out.zip");
}
void DanglingLink(const fs::path& dir) {
  WriteFile(dir / "ur" / "a.txt", "a");
  fs::create_symlink(dir / "missing", dir / "ur" / "b.txt");
}
void UnreadableMimetype(const fs::path& dir) {
  WriteFile(dir / "book" / "mimetype", "application/epub+zip");
  WriteFile(dir / "book" / "a.txt", "a");
  fs::permissions(dir / "book" / "mimetype", fs::perms::none);
}
void Archives(const fs::path& dir) {
  WriteFile(dir / "notazip.txt", "plain text, no end record");
  WriteFile(dir / "empty.zip", "");
  using zrvarn::test::BuildZip;
  using zrvarn::test::RawEntry;
  const std::string whole = BuildZip({RawEntry("a.txt", std::string(100, 'a'))}).bytes;
  WriteFile(dir / "truncated.zip", whole.substr(0, whole.size() - 30));
  RawEntry encrypted("locked.txt", "secret", 0, 0x1);
  WriteFile(dir / "encrypted.zip", BuildZip({RawEntry("a.txt", "a"), encrypted}).bytes);
  WriteFile(dir / "tokenized.zip", BuildZip({RawEntry("old.txt", "tokenized", 7)}).bytes);
  RawEntry badCrc("caf\xC3\xA9.txt", "data", 0, 0x800);
  badCrc.crc = 0x12345678;
  WriteFile(dir / "crc.zip", BuildZip({badCrc}).bytes);
  RawEntry damaged("d.txt", "some text to deflate", 8);
  damaged.stored = std::string("\xFF\xFF\xFF\xFF", 4);
  WriteFile(dir / "damaged.zip", BuildZip({damaged}).bytes);
}

const CauseCase kCauses[] = {
    {"missing_source", Tree, "zip none out.zip", false, "", "zrvarn: cannot read none: No such file or directory\n"},
    {"source_is_a_file_over_a_good_archive", Notes, "zip notes.txt keep.zip", false, "",
     "zrvarn: notes.txt is not a directory\n"},
    {"target_in_a_missing_directory", Tree, "zip ur no/out.zip", false, "",
     "zrvarn: cannot write no/out.zip: No such file or directory\n"},
    {"directory_at_the_target", TargetDirectory, "zip ur out.zip", false, "",
     "zrvarn: cannot write out.zip: Is a directory\n"},
    {"unreadable_file", Tree, "zip ur out.zip", true, "",
     "zrvarn: cannot read ur/secret: Permission denied; the archive holds the entries before it\n"},
    {"unreadable_file_over_a_good_archive", [](const fs::path& dir) { Tree(dir); WriteFile(dir / "out.zip", "old"); },
     "zip ur out.zip", true, "", "zrvarn: cannot read ur/secret: Permission denied; out.zip is left as it was\n"},
    {"dangling_link", DanglingLink, "zip ur out.zip", false, "",
     "zrvarn: cannot read ur/b.txt: No such file or directory; the archive holds the entries before it\n"},
    {"unreadable_mimetype", UnreadableMimetype, "epub book out.epub", true, "write file[book/mimetype] fail !\n",
     "zrvarn: warning: book/mimetype cannot be read: Permission denied\n"
     "zrvarn: cannot read book/mimetype: Permission denied; the archive holds the entries before it\n"},
    {"epub_of_a_missing_source_blames_no_mimetype", Tree, "epub none out.epub", false, "",
     "zrvarn: cannot read none: No such file or directory\n"},
    {"missing_archive", Archives, "unzip none.zip out", false, "",
     "zrvarn: cannot read none.zip: No such file or directory\n"},
    {"not_a_zip", Archives, "unzip notazip.txt out", false, "", "zrvarn: notazip.txt is not a ZIP archive (no end record)\n"},
    {"empty_file", Archives, "unzip empty.zip out", false, "", "zrvarn: empty.zip is empty, not a ZIP archive\n"},
    {"truncated_archive", Archives, "unzip truncated.zip out", false, "",
     "zrvarn: truncated.zip is truncated (no end record)\n"},
    {"encrypted_entry", Archives, "unzip encrypted.zip out", false,
     "error -103 with zipfile in unzOpenCurrentFilePassword\n", "zrvarn: cannot extract locked.txt: encrypted\n"},
    {"method_not_decoded", Archives, "unzip tokenized.zip out", false,
     "error -103 with zipfile in unzOpenCurrentFilePassword\n",
     "zrvarn: cannot extract old.txt: method 7, which this build does not decode\n"},
    {"crc_mismatch", Archives, "unzip crc.zip out", false, "error -105 with zipfile in unzCloseCurrentFile\n",
     "zrvarn: cannot extract caf\xC3\xA9.txt: CRC-32 mismatch\n"},
    {"damaged_data", Archives, "unzip damaged.zip out", false, nullptr, "zrvarn: cannot extract d.txt: damaged data\n"},
};

class FailureCause : public testing::TestWithParam<CauseCase> {};

TEST_P(FailureCause, IsOneLineOnStandardError) {
  const CauseCase& c = GetParam();
  TempDir dir;
  c.setup(dir.path());
  std::string prefix = "cd " + ShellQuote(dir / "") + " && ";
  if (c.asOtherUser) {
    if (geteuid() != 0 || !zrvarn::test::HaveTool("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    // The other user may write the test's directory, and read nothing it was not given.
    fs::permissions(dir.path(), fs::perms::all);
    prefix += "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  }
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  const int status = zrvarn::test::RunCommand("(" + prefix + ShellQuote(ZRVARN_CLI) + " " + c.args + " >" +
                                              ShellQuote(out) + " 2>" + ShellQuote(err) + ")");
  EXPECT_EQ(status, 1);
  if (c.out != nullptr) {
    EXPECT_EQ(ReadFile(out), c.out);
  }
  EXPECT_EQ(ReadFile(err), c.err);
  EXPECT_EQ(zrvarn::test::TemporaryFiles(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Causes, FailureCause, testing::ValuesIn(kCauses),
                         [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.label); });

TEST(Zrvarn, FailedPackingKeepsAGoodTarget) {
  TempDir dir;
  Notes(dir.path());
  const ToolRun run = Zrvarn(dir, "zip " + ShellQuote(dir / "notes.txt") + " " + ShellQuote(dir / "keep.zip"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(dir.path() / "keep.zip"), "a good archive");
}

TEST(Zrvarn, InvalidThreadCountIsWarnedAboutOnceAndIgnored) {
  for (const char* value : {"0", "abc", "999"}) {
    TempDir dir;
    WriteFile(dir.path() / "src" / "a.txt", "a");
    const ToolRun run = Zrvarn(dir, "zip " + ShellQuote(dir / "src") + " " + ShellQuote(dir / "out.zip"),
                               std::string("ZR_VARN_THREADS=") + value);
    EXPECT_EQ(run.status, 0) << value;
    EXPECT_EQ(run.err.rfind(std::string("zrvarn: warning: ZR_VARN_THREADS=") + value +
                                " is not a number from 1 to 256; it is ignored\nzrvarn: wrote ",
                            0),
              0u)
        << run.err;
  }
  TempDir dir;
  WriteFile(dir.path() / "src" / "a.txt", "a");
  const ToolRun good = Zrvarn(dir, "zip " + ShellQuote(dir / "src") + " " + ShellQuote(dir / "out.zip"), "ZR_VARN_THREADS=4");
  EXPECT_EQ(good.err.find("warning"), std::string::npos) << good.err;
}

TEST(Zrvarn, EmptyDestinationIsAUsageError) {
  TempDir dir;
  WriteFile(dir.path() / "src" / "a.txt", "a");
  ASSERT_EQ(Zrvarn(dir, "zip " + ShellQuote(dir / "src") + " " + ShellQuote(dir / "a.zip")).status, 0);
  const ToolRun run = Zrvarn(dir, "unzip " + ShellQuote(dir / "a.zip") + " ''");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("zrvarn: DEST_DIR is empty\nusage: zrvarn", 0), 0u) << run.err;
  EXPECT_FALSE(fs::exists("/a.txt"));
}

}  // namespace

TEST(Zrvarn, ListAndTestOfWhatIsNoArchiveExitWithOne) {
  TempDir dir;
  WriteFile(dir.path() / "text.zip", "not an archive at all");
  for (const char* command : {"list", "test"}) {
    const ToolRun missing = Zrvarn(dir, std::string(command) + " " + ShellQuote(dir / "none.zip"));
    EXPECT_EQ(missing.status, 1) << command;
    EXPECT_EQ(missing.out, "") << command;
    EXPECT_EQ(missing.err, "zrvarn: cannot read " + (dir / "none.zip") + ": No such file or directory\n") << command;
    const ToolRun text = Zrvarn(dir, std::string(command) + " " + ShellQuote(dir / "text.zip"));
    EXPECT_EQ(text.status, 1) << command;
    EXPECT_EQ(text.out, "") << command;
    EXPECT_EQ(text.err.rfind("zrvarn: ", 0), 0u) << text.err;
  }
}

namespace progress {

// A tree whose last file is a FIFO fed two seconds late, so that packing it
// takes longer than the progress line waits; the feeder gives up after ten.
std::string SlowPack(const TempDir& dir, const std::string& options) {
  // Bytes that deflate cannot shrink, so that the archive has grown on disk when the FIFO holds it up.
  std::string noise(1 << 20, '\0');
  uint32_t state = 20261224;
  for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  WriteFile(dir.path() / "src" / "a.bin", noise);
  const std::string fifo = dir / "src/z.fifo";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  return "(timeout 10 sh -c 'sleep 2; printf slow >" + ShellQuote(fifo) + "' &) ; ZR_VARN_THREADS=1 " +
         ShellQuote(ZRVARN_CLI) + " " + options + " zip " + ShellQuote(dir / "src") + " " + ShellQuote(dir / "out.zip");
}

// The transcript of command run on a pseudo-terminal (stdout and stderr alike).
std::string OnATerminal(const TempDir& dir, const std::string& command) {
  const std::string transcript = dir / "transcript.txt";
  EXPECT_EQ(zrvarn::test::RunCommand("script -qfec " + ShellQuote(command) + " /dev/null >" + ShellQuote(transcript)),
            0);
  return ReadFile(transcript);
}

TEST(ZrvarnProgress, OnATerminalTheLineIsShownAndWipedBeforeTheSummary) {
  if (!zrvarn::test::HaveTool("script")) GTEST_SKIP() << "script is missing";
  TempDir dir;
  const std::string out = OnATerminal(dir, SlowPack(dir, ""));
  const size_t line = out.find("\rzrvarn: ");
  ASSERT_NE(line, std::string::npos) << out;
  const size_t wrote = out.find("zrvarn: wrote ");
  ASSERT_NE(wrote, std::string::npos) << out;
  EXPECT_LT(line, wrote);
  // "DONE of TOTAL, PERCENT, RATE, TIME left", then blanks over it and a carriage return.
  const std::string drawn = out.substr(line + 1, out.find('\r', line + 1) - line - 1);
  EXPECT_NE(drawn.find(" of 1.0 MiB, "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("%, "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("/s, "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(" left"), std::string::npos) << drawn;
  // The last drawing counts the archive's bytes: the 1 MiB before the FIFO.
  const size_t last = out.rfind("\rzrvarn: ", wrote);
  EXPECT_NE(out.compare(last, 12, "\rzrvarn: 0 B"), 0) << out.substr(last, 80);
  const size_t wipe = out.rfind("\r", wrote - 1);
  ASSERT_NE(wipe, std::string::npos);
  const size_t wipeStart = out.rfind("\r", wipe - 1);
  EXPECT_EQ(out.substr(wipeStart + 1, wipe - wipeStart - 1).find_first_not_of(' '), std::string::npos)
      << "the line is wiped with blanks just before the summary";
}

TEST(ZrvarnProgress, QuietOrWithoutATerminalNothingMoreIsPrinted) {
  if (!zrvarn::test::HaveTool("script")) GTEST_SKIP() << "script is missing";
  {
    TempDir dir;
    const std::string out = OnATerminal(dir, SlowPack(dir, "--quiet"));
    EXPECT_EQ(out.find('\r'), out.find("\r\n")) << out;
    EXPECT_EQ(out.find("left"), std::string::npos) << out;
  }
  {
    TempDir dir;
    const std::string err = dir / "err.txt";
    ASSERT_EQ(zrvarn::test::RunCommand("((" + SlowPack(dir, "") + ") 2>" + ShellQuote(err) + " >/dev/null)"), 0);
    const auto size = fs::file_size(dir.path() / "out.zip");
    EXPECT_EQ(ReadFile(err), "zrvarn: wrote " + (dir / "out.zip") + ": 2 entries, 1048580 bytes in files, " +
                                 std::to_string(size) + " bytes in the archive\n");
  }
}

}  // namespace progress
