// cli_test.cpp -- zrvarn: commands, exit status, and which words go to which stream.
#include <algorithm>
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

// The command goes through the shell: args is inserted as it stands, so callers quote their own
// paths. The text in environment comes right before the tool's path and may be assignments or a
// whole command prefix. Both output files are overwritten by the next call on the same directory,
// so their content is copied into the result here.
ToolRun Zrvarn(const TempDir& dir, const std::string& args, const std::string& environment = "") {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  ToolRun run;
  run.status = zrvarn::test::RunCommand("(" + environment + (environment.empty() ? "" : " ") + ShellQuote(ZRVARN_CLI) +
                                        " " + args + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + ")");
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

// With the default mimetype the two files hold 20 + 7 = 27 bytes, the figure that the epub summary
// is checked against.
void MakeBook(const fs::path& root, const std::string& mimetype = "application/epub+zip") {
  WriteFile(root / "mimetype", mimetype);
  WriteFile(root / "OEBPS" / "chapter.xhtml", "<html/>");
}

TEST(Zrvarn, PacksAnEpubAndSummarisesOnStandardError) {
  TempDir dir;
  MakeBook(dir.path() / "book");
  // Without a command word the first path stands where the command belongs, which is a usage error
  // and not a default to packing.
  const ToolRun run = Zrvarn(dir, ShellQuote(dir / "book") + " " + ShellQuote(dir / "book.epub"));
  EXPECT_EQ(run.status, 2) << "a command is needed";

  const ToolRun epub = Zrvarn(dir, "epub " + ShellQuote(dir / "book") + " " + ShellQuote(dir / "book.epub"));
  EXPECT_EQ(epub.status, 0) << epub.err;
  EXPECT_EQ(epub.out, "");
  const auto size = fs::file_size(dir.path() / "book.epub");
  // The OEBPS directory adds nothing to the count: two files give two entries. The archive's size
  // is read back from disk because it depends on the compressor.
  EXPECT_EQ(epub.err, "zrvarn: wrote " + (dir / "book.epub") + ": 2 entries, 27 bytes in files, " +
                          std::to_string(size) + " bytes in the archive\n");
  // A ZIP local header has 30 fixed bytes, then the name. Finding the 8 letters of "mimetype"
  // followed directly by the 20 bytes of content shows that the entry is first, has no extra field
  // and is stored uncompressed, as EPUB readers expect.
  EXPECT_EQ(ReadFile(dir.path() / "book.epub").substr(30, 28), "mimetypeapplication/epub+zip");
}

struct MimetypeCase {
  const char* name;
  bool present;
  const char* content;  // null: a FIFO in its place, which is not read
  const char* warning;  // empty: none
};

// GoogleTest prints a parameter with this operator when a case fails; without it the struct would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const MimetypeCase& c) { return os << c.name; }

class MimetypeWarning : public testing::TestWithParam<MimetypeCase> {};

TEST_P(MimetypeWarning, WarnsBeforePackingWithoutChangingTheResult) {
  const MimetypeCase c = GetParam();
  TempDir dir;
  WriteFile(dir.path() / "book" / "a.txt", "a");
  if (c.present && c.content != nullptr) WriteFile(dir.path() / "book" / "mimetype", c.content);
  if (c.content == nullptr) {
    ASSERT_EQ(mkfifo((dir / "book/mimetype").c_str(), 0600), 0);
  }
  // A tool that waits for ever (on the FIFO) fails the case rather than the run.
  const ToolRun run = Zrvarn(dir, "epub " + ShellQuote(dir / "book") + " " + ShellQuote(dir / "out.epub"), "timeout 60");
  EXPECT_EQ(run.status, c.present && c.content != nullptr ? 0 : 1);
  if (c.content == nullptr) {
    // As a mimetype that cannot be read: its line, and an empty entry of its name.
    EXPECT_EQ(run.out, "write file[" + (dir / "book/mimetype") + "] fail !\n");
    const std::string archive = ReadFile(dir.path() / "out.epub");
    EXPECT_EQ(archive.substr(18, 8), std::string(8, '\0'));
    EXPECT_EQ(archive.substr(30, 8), "mimetype");
  }
  const std::string warning = c.warning;
  if (warning.empty()) {
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(run.err.rfind("zrvarn: warning: " + (dir / "book/mimetype") + warning + "\n", 0), 0u) << run.err;
  }
}

// The comparison is meant to be exact: one trailing newline, which an editor easily adds, already
// earns the warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimetypeWarning,
    testing::Values(MimetypeCase{"right", true, "application/epub+zip", ""},
                    MimetypeCase{"missing", false, "", " is missing; an EPUB needs it as its first entry"},
                    MimetypeCase{"wrong", true, "application/zip", " does not hold exactly \"application/epub+zip\""},
                    MimetypeCase{"trailing_newline", true, "application/epub+zip\n",
                                 " does not hold exactly \"application/epub+zip\""},
                    MimetypeCase{"fifo", true, nullptr, " is not a regular file; its content is not checked"}),
    [](const testing::TestParamInfo<MimetypeCase>& info) { return std::string(info.param.name); });

TEST(Zrvarn, UnzipAddsTheTrailingSeparatorAndKeepsLibraryLinesOnStandardOutput) {
  TempDir dir;
  MakeBook(dir.path() / "book");
  ASSERT_EQ(Zrvarn(dir, "zip " + ShellQuote(dir / "book") + " " + ShellQuote(dir / "book.zip")).status, 0);
  const ToolRun unzip = Zrvarn(dir, "unzip " + ShellQuote(dir / "book.zip") + " -d " + ShellQuote(dir / "out"));
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
  EXPECT_EQ(unzip.out, "");
  EXPECT_EQ(ReadFile(dir.path() / "out" / "OEBPS" / "chapter.xhtml"), "<html/>");
  EXPECT_NE(unzip.err.find("zrvarn: extracted "), std::string::npos) << unzip.err;

  const ToolRun missing = Zrvarn(dir, "unzip " + ShellQuote(dir / "none.zip") + " -d " + ShellQuote(dir / "out2"));
  EXPECT_EQ(missing.status, 3);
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
  // Help that was asked for goes to standard output with status 0; the usage errors below print
  // the same usage on standard error and leave standard output empty.
  EXPECT_EQ(help.out.rfind("usage: zrvarn [-q] epub SRC_DIR OUT.epub", 0), 0u) << help.out;
  // The words cover no command, an unknown one, too few and too many operands, and an option with
  // nothing after it.
  for (const char* args : {"", "pack a b", "zip onlyone", "unzip", "unzip a -d", "list", "test a b", "-q"}) {
    const ToolRun run = Zrvarn(dir, args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_EQ(run.out, "") << args;
    EXPECT_NE(run.err.find("usage: zrvarn"), std::string::npos) << args;
  }
}

// The tool must find out that the source is missing before it leaves a file at the target, hence
// the check that out.zip does not exist.
TEST(Zrvarn, FailedPackingOfAMissingSourceExitsWithThree) {
  TempDir dir;
  const ToolRun run = Zrvarn(dir, "zip " + ShellQuote(dir / "missing") + " " + ShellQuote(dir / "out.zip"));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "zrvarn: cannot read " + (dir / "missing") + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out.zip"));
}

// After a failed call the tool says why, in one line on standard error; the
// library's own lines stay on standard output. Paths are relative to the
// test's directory, where the tool runs.
struct CauseCase {
  const char* label;
  // A plain function or a lambda without captures fits here; it builds the files that args then
  // names by relative path.
  void (*setup)(const fs::path& dir);
  const char* args;
  bool asOtherUser;  // run as "nobody", for files that root could read
  // Null means that standard output is not compared for this case; an empty string demands that
  // nothing was printed.
  const char* out;
  const char* err;
  int status;  // by cause: 1 an entry, 3 what is read, 4 what is written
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
void FifoInTheTree(const fs::path& dir) {
  WriteFile(dir / "ur" / "a.txt", "a");
  fs::create_directories(dir / "ur" / "b");
  ASSERT_EQ(mkfifo((dir / "ur" / "b" / "fifo").c_str(), 0600), 0);
  WriteFile(dir / "ur" / "c.txt", "c");
}
// A link back to the top before the failing file: the walk passes it over.
void LoopBeforeADanglingLink(const fs::path& dir) {
  WriteFile(dir / "ur" / "a.txt", "a");
  fs::create_directories(dir / "ur" / "c");
  fs::create_directory_symlink("..", dir / "ur" / "c" / "loop");
  fs::create_directories(dir / "ur" / "d");
  fs::create_symlink(dir / "missing", dir / "ur" / "d" / "b.txt");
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
  std::string inconsistent = BuildZip({RawEntry("a.txt", "aaaa")}).bytes;
  inconsistent[14] = static_cast<char>(inconsistent[14] ^ 0x5A);  // the local header's CRC-32
  WriteFile(dir / "inconsistent.zip", inconsistent);
  // The second central record points at the first entry's local header, under another name.
  zrvarn::test::RawArchive shared = BuildZip({RawEntry("a.txt", "shared bytes"), RawEntry("b.txt", "shared bytes")});
  shared.bytes.replace(shared.centralRecords[1] + 42, 4, std::string(4, '\0'));
  WriteFile(dir / "shared.zip", shared.bytes);
  // Go's dupdir.zip shape: a file entry, then entries below it; then a file of a directory entry's name.
  WriteFile(dir / "below_a_file.zip", BuildZip({RawEntry("a/", ""), RawEntry("a/b", "file"), RawEntry("a/b/", ""),
                                                RawEntry("a/b/c", "below"), RawEntry("z", "z")}).bytes);
  WriteFile(dir / "file_at_a_directory.zip", BuildZip({RawEntry("d/", ""), RawEntry("d", "d")}).bytes);
  WriteFile(dir / "only_below.zip", BuildZip({RawEntry("a/b", "b")}).bytes);
  // The second central record's signature broken; an end record that counts a record more than there are.
  zrvarn::test::RawArchive broken = BuildZip({RawEntry("a.txt", "a"), RawEntry("b.txt", "b")});
  broken.bytes[broken.centralRecords[1]] = 'X';
  WriteFile(dir / "broken.zip", broken.bytes);
  WriteFile(dir / "short.zip", BuildZip({RawEntry("a.txt", "a"), RawEntry("b.txt", "b")}, zrvarn::test::RawOptions(3)).bytes);
  ASSERT_EQ(mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  fs::create_directories(dir / "ur");
}
// A file of the destination stands where an entry needs a directory: not the archive's doing.
void FileInTheDestination(const fs::path& dir) {
  Archives(dir);
  WriteFile(dir / "out" / "a", "old");
}

const CauseCase kCauses[] = {
    {"missing_source", Tree, "zip none out.zip", false, "", "zrvarn: cannot read none: No such file or directory\n", 3},
    {"source_is_a_file_over_a_good_archive", Notes, "zip notes.txt keep.zip", false, "",
     "zrvarn: notes.txt is not a directory\n", 3},
    {"target_in_a_missing_directory", Tree, "zip ur no/out.zip", false, "",
     "zrvarn: cannot write no/out.zip: No such file or directory\n", 4},
    {"directory_at_the_target", TargetDirectory, "zip ur out.zip", false, "",
     "zrvarn: cannot write out.zip: Is a directory\n", 4},
    {"unreadable_file", Tree, "zip ur out.zip", true, "",
     "zrvarn: cannot read ur/secret: Permission denied; the archive holds the entries before it and an empty entry of "
     "its name\n", 1},
    {"unreadable_file_over_a_good_archive", [](const fs::path& dir) { Tree(dir); WriteFile(dir / "out.zip", "old"); },
     "zip ur out.zip", true, "", "zrvarn: cannot read ur/secret: Permission denied; out.zip is left as it was\n", 1},
    {"dangling_link", DanglingLink, "zip ur out.zip", false, "",
     "zrvarn: cannot read ur/b.txt: No such file or directory; the archive holds the entries before it and an empty "
     "entry of its name\n", 1},
    // Never opened: a FIFO would wait for a writer.
    {"fifo_in_the_tree", FifoInTheTree, "zip ur out.zip", false, "",
     "zrvarn: cannot read ur/b/fifo: not a regular file; the archive holds the entries before it and an empty entry "
     "of its name\n", 1},
    {"dangling_link_after_a_loop", LoopBeforeADanglingLink, "zip ur out.zip", false, "",
     "zrvarn: cannot read ur/d/b.txt: No such file or directory; the archive holds the entries before it and an empty "
     "entry of its name\n", 1},
    {"unreadable_mimetype", UnreadableMimetype, "epub book out.epub", true, "write file[book/mimetype] fail !\n",
     "zrvarn: warning: book/mimetype cannot be read: Permission denied\n"
     "zrvarn: cannot read book/mimetype: Permission denied; the archive holds the entries before it and an empty "
     "entry of its name\n", 1},
    {"epub_of_a_missing_source_blames_no_mimetype", Tree, "epub none out.epub", false, "",
     "zrvarn: cannot read none: No such file or directory\n", 3},
    {"missing_archive", Archives, "unzip none.zip -d out", false, "",
     "zrvarn: cannot read none.zip: No such file or directory\n", 3},
    {"not_a_zip", Archives, "unzip notazip.txt -d out", false, "", "zrvarn: notazip.txt is not a ZIP archive (no end record)\n", 3},
    {"empty_file", Archives, "unzip empty.zip -d out", false, "", "zrvarn: empty.zip is empty, not a ZIP archive\n", 3},
    {"truncated_archive", Archives, "unzip truncated.zip -d out", false, "",
     "zrvarn: truncated.zip is truncated (no end record)\n", 3},
    {"encrypted_entry", Archives, "unzip encrypted.zip -d out", false,
     "error -103 with zipfile in unzOpenCurrentFilePassword\n", "zrvarn: cannot extract locked.txt: encrypted\n", 1},
    {"method_not_decoded", Archives, "unzip tokenized.zip -d out", false,
     "error -103 with zipfile in unzOpenCurrentFilePassword\n",
     "zrvarn: cannot extract old.txt: unsupported method\n", 1},
    {"crc_mismatch", Archives, "unzip crc.zip -d out", false, "error -105 with zipfile in unzCloseCurrentFile\n",
     "zrvarn: cannot extract caf\xC3\xA9.txt: CRC-32 mismatch\n", 1},
    {"damaged_data", Archives, "unzip damaged.zip -d out", false, nullptr, "zrvarn: cannot extract d.txt: damaged data\n", 1},
    // The local header's CRC-32 disagrees with the central record's: `test` says the same.
    {"local_header_disagrees", Archives, "unzip inconsistent.zip -d out", false,
     "error -103 with zipfile in unzOpenCurrentFilePassword\n", "zrvarn: cannot extract a.txt: damaged header\n", 1},
    {"overlapping_entry", Archives, "unzip shared.zip -d out", false, "error overlapping entry b.txt, skipped\n",
     "zrvarn: cannot extract b.txt: overlapping\n", 1},
    // The archive's own entries in each other's way, for extraction and the check alike.
    {"entries_below_a_file", Archives, "unzip below_a_file.zip -d out", false,
     "error conflicting entry a/b/, skipped\nerror conflicting entry a/b/c, skipped\n",
     "zrvarn: cannot extract a/b/: conflicts with an earlier entry\n", 1},
    {"file_at_a_directory", Archives, "unzip file_at_a_directory.zip -d out", false,
     "error conflicting entry d, skipped\n", "zrvarn: cannot extract d: conflicts with an earlier entry\n", 1},
    {"entries_below_a_file_tested", Archives, "test below_a_file.zip", false,
     "a/b/: conflicts with an earlier entry\na/b/c: conflicts with an earlier entry\n",
     "zrvarn: tested below_a_file.zip: 2 entries are not whole\n", 1},
    {"entries_below_a_file_kept_going", Archives, "unzip --keep-going below_a_file.zip -d out", false, nullptr,
     "zrvarn: cannot extract a/b/: conflicts with an earlier entry\n"
     "zrvarn: cannot extract a/b/c: conflicts with an earlier entry\n"
     "zrvarn: extracted below_a_file.zip: 2 entries failed\n", 1},
    // A file that was in the destination before is the destination's: it cannot be written there.
    {"file_of_the_destination_in_the_way", FileInTheDestination, "unzip only_below.zip -d out", false,
     "error opening out/a/b\n", "zrvarn: extracting only_below.zip failed\n", 4},
    // Selected alone, a/b meets no entry of the archive, only the destination's file.
    {"selected_entry_below_a_file_of_the_destination", FileInTheDestination, "unzip below_a_file.zip a/b/c -d out",
     false, "error opening out/a/b/c\n", "zrvarn: extracting below_a_file.zip failed\n", 4},
    // A listing prints names only on standard output; the library's lines
    // about the directory are for extraction and test.
    {"list_names_of_a_damaged_directory", Archives, "list -1 broken.zip", false, "",
     "zrvarn: broken.zip: its central directory is damaged\n", 3},
    {"list_of_a_damaged_directory", Archives, "list broken.zip", false, "",
     "zrvarn: broken.zip: its central directory is damaged\n", 3},
    {"list_details_of_a_damaged_directory", Archives, "list -v broken.zip", false, "",
     "zrvarn: broken.zip: its central directory is damaged\n", 3},
    {"list_names_of_a_directory_shorter_than_its_count", Archives, "list -1 short.zip", false, "",
     "zrvarn: short.zip: its central directory is damaged\n", 3},
    // Nothing that is not a regular file is opened: a FIFO would wait for a writer.
    {"fifo_as_the_archive", Archives, "unzip fifo.zip -d out", false, "", "zrvarn: cannot read fifo.zip: not a regular file\n", 3},
    {"fifo_listed", Archives, "list fifo.zip", false, "", "zrvarn: cannot read fifo.zip: not a regular file\n", 3},
    {"fifo_tested", Archives, "test fifo.zip", false, "", "zrvarn: cannot read fifo.zip: not a regular file\n", 3},
    {"directory_as_the_archive", Archives, "unzip ur -d out", false, "", "zrvarn: cannot read ur: Is a directory\n", 3},
};

// The tool and the project's own libraries that it loads, copied into a
// fresh world-readable directory, so that another user can run them wherever
// the build tree lies (a clone below a private home directory included);
// the copy loads its libraries from there. The command that runs the copy.
std::string ToolRunnableByAnyone(const fs::path& directory) {
  std::string listing;
  // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(zrvarn::test::RunCommand("ldd " + ShellQuote(ZRVARN_CLI), &listing), 0) << listing;
  fs::create_directories(directory);
  fs::copy_file(ZRVARN_CLI, directory / "zrvarn");
  // "libZR_Tool.so.1 => /path/libZR_Tool.so.1 (0x...)": the libraries outside the system's folders.
  for (size_t at = listing.find(" => /"); at != std::string::npos; at = listing.find(" => /", at + 1)) {
    // The match starts at the blank before "=>", so the path begins 4 characters on and ends at
    // the next blank. " => /b/libx.so (0x7f)" gives "/b/libx.so".
    const std::string path = listing.substr(at + 4, listing.find(' ', at + 4) - (at + 4));
    // Libraries in these folders are found without LD_LIBRARY_PATH and need no copy.
    if (path.rfind("/lib/", 0) == 0 || path.rfind("/lib64/", 0) == 0 || path.rfind("/usr/", 0) == 0) continue;
    fs::copy_file(path, directory / fs::path(path).filename());
  }
  // Mode 0755: the other user needs the read and execute bits on the files, and the execute bit on
  // the directory to reach them.
  const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) fs::permissions(entry.path(), readable);
  fs::permissions(directory, readable);
  // Callers append the tool's arguments to this text. The groups are cleared as well as the user
  // changed, since otherwise root's supplementary groups could still grant access to a file that
  // the case means to be unreadable.
  return "env LD_LIBRARY_PATH=" + ShellQuote(directory.string()) + " setpriv --reuid=nobody --regid=nogroup "
         "--clear-groups " + ShellQuote((directory / "zrvarn").string());
}

class FailureCause : public testing::TestWithParam<CauseCase> {};

TEST_P(FailureCause, IsOneLineOnStandardError) {
  const CauseCase& c = GetParam();
  TempDir dir;
  TempDir tool;
  c.setup(dir.path());
  std::string command = ShellQuote(ZRVARN_CLI);
  if (c.asOtherUser) {
    // Changing the user takes root. Running these cases as root itself would prove nothing,
    // because root reads a file whatever its mode.
    if (geteuid() != 0 || !zrvarn::test::HaveTool("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    // The other user may write the test's directory, and read nothing it was not given.
    fs::permissions(dir.path(), fs::perms::all);
    command = ToolRunnableByAnyone(tool.path() / "bin");
  }
  // A tool that waits for ever (on a FIFO) fails the case rather than the run.
  const std::string prefix = "cd " + ShellQuote(dir / "") + " && timeout 60 ";
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  // The tool runs inside the test's directory, so its messages show the short relative paths of
  // the table, while the two output files are named by full path.
  const int status = zrvarn::test::RunCommand("(" + prefix + command + " " + c.args + " >" +
                                              ShellQuote(out) + " 2>" + ShellQuote(err) + ")");
  EXPECT_EQ(status, c.status);
  if (c.out != nullptr) {
    EXPECT_EQ(ReadFile(out), c.out);
  }
  // The whole text is compared, so a second line about the same failure would fail the case too.
  EXPECT_EQ(ReadFile(err), c.err);
  // A failed run must also clear away the temporary archive it was writing beside the target.
  EXPECT_EQ(zrvarn::test::TemporaryFiles(dir.path()), std::vector<std::string>{});
}

// The labels become test names, so they must be unique and hold nothing but letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Causes, FailureCause, testing::ValuesIn(kCauses),
                         [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.label); });

// The table has the same failure but compares messages alone; here the old target's bytes are
// checked.
TEST(Zrvarn, FailedPackingKeepsAGoodTarget) {
  TempDir dir;
  Notes(dir.path());
  const ToolRun run = Zrvarn(dir, "zip " + ShellQuote(dir / "notes.txt") + " " + ShellQuote(dir / "keep.zip"));
  EXPECT_EQ(run.status, 3) << "a file is no source tree";
  EXPECT_EQ(ReadFile(dir.path() / "keep.zip"), "a good archive");
}

// A target that the caller may write, in a directory that the caller may not
// write: no temporary archive fits beside it, so the archive is written in
// place, and a failure leaves what was written there.
struct InPlaceCase {
  const char* label;
  bool unreadableFile;
  int status;
  // Compared as a prefix, since the success line goes on with counts and sizes.
  const char* errStart;
  const char* listing;  // unzip -Z1
};

std::ostream& operator<<(std::ostream& os, const InPlaceCase& c) { return os << c.label; }

class WritableTargetInALockedDirectory : public testing::TestWithParam<InPlaceCase> {};

TEST_P(WritableTargetInALockedDirectory, IsWrittenInPlace) {
  const InPlaceCase& c = GetParam();
  if (geteuid() != 0 || !zrvarn::test::HaveTool("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  WriteFile(dir.path() / "ur" / "a.txt", "alpha");
  if (c.unreadableFile) {
    WriteFile(dir.path() / "ur" / "b.txt", "secret");
    fs::permissions(dir.path() / "ur" / "b.txt", fs::perms::none);
  }
  // The old file has to exist beforehand: the other user could not create one in this directory.
  WriteFile(dir.path() / "locked" / "out.zip", "an old archive");
  fs::permissions(dir.path(), fs::perms::all);
  // Mode 0755 on the directory lets the other user reach out.zip but not add a temporary file
  // beside it, and mode 0666 on the file lets that user overwrite it. Both are needed to leave
  // writing in place as the one way.
  fs::permissions(dir.path() / "locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir.path() / "locked" / "out.zip", fs::perms::owner_read | fs::perms::owner_write |
                                                         fs::perms::group_read | fs::perms::group_write |
                                                         fs::perms::others_read | fs::perms::others_write);
  // The copied tool can live below the test's directory here, because that directory was opened to
  // all users above.
  const std::string tool = ToolRunnableByAnyone(dir.path() / "tool");
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  const int status = zrvarn::test::RunCommand("(cd " + ShellQuote(dir / "") + " && " + tool +
                                              " zip ur locked/out.zip >" + ShellQuote(out) + " 2>" + ShellQuote(err) + ")");
  EXPECT_EQ(status, c.status) << ReadFile(err);
  EXPECT_EQ(ReadFile(out), "");
  EXPECT_EQ(ReadFile(err).rfind(c.errStart, 0), 0u) << ReadFile(err);
  std::string listing;
  // Info-ZIP's unzip reads the result as an independent judge. After the failure it must still
  // find a complete archive, with b.txt listed as the empty entry that the message mentions.
  EXPECT_EQ(zrvarn::test::RunCommand("unzip -Z1 " + ShellQuote(dir / "locked/out.zip"), &listing), 0);
  EXPECT_EQ(listing, c.listing);
  EXPECT_EQ(zrvarn::test::TemporaryFiles(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Zrvarn, WritableTargetInALockedDirectory,
    testing::Values(InPlaceCase{"packs", false, 0, "zrvarn: wrote locked/out.zip: ", "a.txt\n"},
                    InPlaceCase{"a failure leaves what was written", true, 1,
                                "zrvarn: cannot read ur/b.txt: Permission denied; the archive holds the entries before it and an "
                                "empty entry of its name\n",
                                "a.txt\nb.txt\n"}),
    [](const testing::TestParamInfo<InPlaceCase>& info) {
      std::string name = info.param.label;
      // GoogleTest allows no blanks in a parameter's name, so "a failure leaves what was written"
      // becomes "a_failure_leaves_what_was_written".
      for (char& ch : name) ch = ch == ' ' ? '_' : ch;
      return name;
    });

// Packing, extraction and the check run on the library's threads: each says
// once that it ignores a count it cannot use, before its own lines.
TEST(Zrvarn, InvalidThreadCountIsWarnedAboutOnceAndIgnored) {
  TempDir dir;
  WriteFile(dir.path() / "src" / "a.txt", "a");
  ASSERT_EQ(Zrvarn(dir, "zip " + ShellQuote(dir / "src") + " " + ShellQuote(dir / "a.zip")).status, 0);
  struct Command {
    const char* verb;
    std::string args;
    const char* then;  // the tool's line after the warning
  };
  const Command commands[] = {
      {"zip", "zip " + ShellQuote(dir / "src") + " " + ShellQuote(dir / "out.zip"), "zrvarn: wrote "},
      {"unzip", "unzip " + ShellQuote(dir / "a.zip") + " -d " + ShellQuote(dir / "out"), "zrvarn: extracted "},
      {"test", "test " + ShellQuote(dir / "a.zip"), "zrvarn: tested "},
  };
  for (const Command& command : commands) {
    for (const char* value : {"0", "abc", "999"}) {
      const ToolRun run = Zrvarn(dir, command.args, std::string("ZR_VARN_THREADS=") + value);
      EXPECT_EQ(run.status, 0) << command.verb << " " << value;
      EXPECT_EQ(run.err.rfind(std::string("zrvarn: warning: ZR_VARN_THREADS=") + value +
                                  " is not a number from 1 to 256; it is ignored\n" + command.then,
                              0),
                0u)
          << run.err;
    }
    const ToolRun good = Zrvarn(dir, command.args, "ZR_VARN_THREADS=4");
    EXPECT_EQ(good.err.find("warning"), std::string::npos) << command.verb << ": " << good.err;
  }
}

// What list and test print on standard output must reach it: a full device
// or a closed stream fails the command, with the reason on standard error.
TEST(Zrvarn, ListAndTestFailWhenStandardOutputCannotBeWritten) {
  TempDir dir;
  WriteFile(dir.path() / "src" / "a.txt", "a");
  ASSERT_EQ(Zrvarn(dir, "zip " + ShellQuote(dir / "src") + " " + ShellQuote(dir / "a.zip")).status, 0);
  zrvarn::test::RawEntry bad("bad.txt", "data");
  // For a whole archive test prints nothing on standard output, so it would not notice a broken
  // stream. The wrong CRC-32 gives it a line to print.
  bad.crc = 0x12345678;
  WriteFile(dir.path() / "bad.zip", zrvarn::test::BuildZip({bad}).bytes);
  struct Case {
    std::string args;
    const char* redirection;
    const char* reason;
  };
  // Writing to /dev/full fails as on a full disk, and ">&-" starts the tool with descriptor 1
  // closed. The two reasons are the system's texts for those errors.
  const Case cases[] = {
      {"list " + ShellQuote(dir / "a.zip"), ">/dev/full", "No space left on device"},
      {"list " + ShellQuote(dir / "a.zip"), ">&-", "Bad file descriptor"},
      {"test " + ShellQuote(dir / "bad.zip"), ">/dev/full", "No space left on device"},
      {"test " + ShellQuote(dir / "bad.zip"), ">&-", "Bad file descriptor"},
  };
  const std::string err = dir / "stderr.txt";
  for (const Case& c : cases) {
    const int status = zrvarn::test::RunCommand("(" + ShellQuote(ZRVARN_CLI) + " " + c.args + " " + c.redirection +
                                                " 2>" + ShellQuote(err) + ")");
    // The lost output outranks the damaged entry: bad.zip alone would give status 1.
    EXPECT_EQ(status, 4) << c.args << " " << c.redirection;
    EXPECT_EQ(ReadFile(err), std::string("zrvarn: cannot write to standard output: ") + c.reason + "\n")
        << c.args << " " << c.redirection;
  }
  // The archive opened in the closed stream's place takes none of the lines.
  EXPECT_EQ(zrvarn::test::RunCommand("(" + ShellQuote(ZRVARN_CLI) + " list " + ShellQuote(dir / "a.zip") +
                                     " >&- 2>/dev/null)"),
            4);
  // A newly opened file gets the lowest free descriptor, which is 1 once standard output is
  // closed. "compressed" is a word of the listing's heading, so finding it in the archive would
  // mean that the listing was written there.
  EXPECT_EQ(ReadFile(dir.path() / "a.zip").find("compressed"), std::string::npos);
}

// An end record without Zip64 records counts at most 0xFFFF entries; the
// summaries count the records that the walk reads.
TEST(Zrvarn, SummariesCountEveryEntryPastTheEndRecordsLimit) {
  TempDir dir;
  std::vector<zrvarn::test::RawEntry> entries;
  constexpr int kEntries = 70000;
  for (int i = 0; i < kEntries; ++i) entries.emplace_back("d" + std::to_string(i / 1000) + "/" + std::to_string(i), "");
  WriteFile(dir.path() / "many.zip", zrvarn::test::BuildZip(entries, zrvarn::test::RawOptions(0xFFFF)).bytes);
  const ToolRun test = Zrvarn(dir, "test " + ShellQuote(dir / "many.zip"));
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(test.err, "zrvarn: tested " + (dir / "many.zip") + ": 70000 entries, 0 bytes in files, all whole\n");
  const ToolRun unzip = Zrvarn(dir, "unzip " + ShellQuote(dir / "many.zip") + " -d " + ShellQuote(dir / "out"));
  EXPECT_EQ(unzip.status, 0) << unzip.err;
  EXPECT_EQ(unzip.err.rfind("zrvarn: extracted " + (dir / "many.zip") + ": 70000 entries, 0 bytes in files, ", 0), 0u)
      << unzip.err;
}

// Bytes before the archive, as a self-extractor's stub or junk at the start
// leave them: prepended as they are, the stored offsets count from the
// archive's start; a stub whose offsets were adjusted (as zip -A adjusts
// them, the Zip64 field's included) counts from the file's. Both read as the
// archive without the stub: every entry checked, the same summary.
struct StubCase {
  const char* label;
  size_t stubSize;
  bool offsetsAdjusted;
};

std::ostream& operator<<(std::ostream& os, const StubCase& c) { return os << c.label; }

// The stub's bytes: a program's start, and an end record's signature that no
// reader may take, since the archive's own comes after it.
std::string Stub(size_t size) {
  std::string stub = "MZ\x90" + std::string("PK\x05\x06", 4);
  for (size_t i = stub.size(); i < size; ++i) stub += static_cast<char>('a' + i % 26);
  return stub.substr(0, size);
}

class BytesBeforeTheArchive : public testing::TestWithParam<StubCase> {};

TEST_P(BytesBeforeTheArchive, ReadAsTheArchiveWithoutThem) {
  using zrvarn::test::RawEntry;
  const StubCase& c = GetParam();
  TempDir dir;
  RawEntry wide("sub/wide.txt", std::string(3000, 'w'), 8);
  wide.zip64Central = true;
  const zrvarn::test::RawArchive archive =
      zrvarn::test::BuildZip({RawEntry("a.txt", "alpha"), RawEntry("sub/", ""), wide});
  const std::string zip = dir / "stubbed.zip";
  const std::string bytes = zrvarn::test::Prepended(archive, Stub(c.stubSize), c.offsetsAdjusted);
  WriteFile(zip, bytes);
  if (zrvarn::test::HaveTool("python3")) {
    // An independent reader finds the same entries whole.
    EXPECT_EQ(zrvarn::test::RunCommand("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                       "sys.exit(z.testzip() is not None or len(z.namelist()) != 3)' " +
                                       ShellQuote(zip)),
              0);
  }

  const ToolRun test = Zrvarn(dir, "test " + ShellQuote(zip));
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  EXPECT_EQ(test.out, "");
  EXPECT_EQ(test.err, "zrvarn: tested " + zip + ": 3 entries, 3005 bytes in files, all whole\n");

  const ToolRun unzip = Zrvarn(dir, "unzip " + ShellQuote(zip) + " -d " + ShellQuote(dir / "out"));
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
  EXPECT_EQ(unzip.out, "");
  EXPECT_EQ(unzip.err, "zrvarn: extracted " + zip + ": 3 entries, 3005 bytes in files, " +
                           std::to_string(bytes.size()) + " bytes in the archive\n");
  EXPECT_EQ(ReadFile(dir.path() / "out" / "a.txt"), "alpha");
  EXPECT_EQ(ReadFile(dir.path() / "out" / "sub" / "wide.txt"), std::string(3000, 'w'));

  const ToolRun list = Zrvarn(dir, "list -1 " + ShellQuote(zip));
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "a.txt\nsub/\nsub/wide.txt\n");
}

INSTANTIATE_TEST_SUITE_P(Stubs, BytesBeforeTheArchive,
                         testing::Values(StubCase{"none", 0, false}, StubCase{"prepended", 37, false},
                                         StubCase{"adjusted", 37, true},
                                         // Past the window in which the end record is looked for.
                                         StubCase{"large_prepended", 70000, false},
                                         StubCase{"large_adjusted", 70000, true}),
                         [](const testing::TestParamInfo<StubCase>& info) { return std::string(info.param.label); });

TEST(Zrvarn, EmptyDestinationIsAUsageError) {
  TempDir dir;
  WriteFile(dir.path() / "src" / "a.txt", "a");
  ASSERT_EQ(Zrvarn(dir, "zip " + ShellQuote(dir / "src") + " " + ShellQuote(dir / "a.zip")).status, 0);
  const ToolRun run = Zrvarn(dir, "unzip " + ShellQuote(dir / "a.zip") + " -d ''");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("zrvarn: the destination directory is empty\nusage: zrvarn", 0), 0u) << run.err;
  EXPECT_FALSE(fs::exists("/a.txt"));
  // An empty operand is an entry's name, which none has: nothing is written anywhere.
  const ToolRun operand = Zrvarn(dir, "unzip " + ShellQuote(dir / "a.zip") + " ''");
  EXPECT_EQ(operand.status, 1);
  EXPECT_EQ(operand.err.rfind("zrvarn: no entry matches \n", 0), 0u) << operand.err;
  EXPECT_FALSE(fs::exists("/a.txt"));
}

}  // namespace

TEST(Zrvarn, ListAndTestOfWhatIsNoArchiveExitWithThree) {
  TempDir dir;
  WriteFile(dir.path() / "text.zip", "not an archive at all");
  for (const char* command : {"list", "test"}) {
    const ToolRun missing = Zrvarn(dir, std::string(command) + " " + ShellQuote(dir / "none.zip"));
    EXPECT_EQ(missing.status, 3) << command;
    EXPECT_EQ(missing.out, "") << command;
    EXPECT_EQ(missing.err, "zrvarn: cannot read " + (dir / "none.zip") + ": No such file or directory\n") << command;
    const ToolRun text = Zrvarn(dir, std::string(command) + " " + ShellQuote(dir / "text.zip"));
    EXPECT_EQ(text.status, 3) << command;
    EXPECT_EQ(text.out, "") << command;
    // The wording of the reason is left open here; the line must merely come from the tool.
    EXPECT_EQ(text.err.rfind("zrvarn: ", 0), 0u) << text.err;
  }
}

// Names print as the library's lines print them: control characters, C1
// ones included, escaped, so each entry is one line; an entry with no name is
// listed, and test names it as unsafe.
TEST(Zrvarn, ListAndTestPrintEachNameOnOneLine) {
  using zrvarn::test::BuildZip;
  using zrvarn::test::RawEntry;
  TempDir dir;
  const std::string archive = dir / "names.zip";
  // The literals are split because a hex escape takes in all the hex digits that follow: "\x85c"
  // would be read as one number. C2 85 and C2 9B are the UTF-8 forms of two C1 controls, a line
  // break and the start of a terminal sequence.
  WriteFile(archive, BuildZip({RawEntry("nel\xC2\x85" "csi\xC2\x9B" "2J.txt", "ab"), RawEntry("", "nameless"),
                               RawEntry("../up\x1B[2J\xC2\x9B" "31m", "x"), RawEntry("ok.txt", "ok")})
                          .bytes);
  const ToolRun list = Zrvarn(dir, "list " + ShellQuote(archive));
  EXPECT_EQ(list.status, 0) << list.err;
  // list describes the names and does not judge them, so the unsafe ones appear too and the status
  // is 0. The last row adds up the sizes: 2 + 8 + 1 + 2 = 13.
  EXPECT_EQ(list.out,
            "        size   compressed  method     name\n"
            "           2            2  stored     nel\\xC2\\x85csi\\xC2\\x9B2J.txt\n"
            "           8            8  stored     \n"
            "           1            1  stored     ../up\\x1B[2J\\xC2\\x9B31m\n"
            "           2            2  stored     ok.txt\n"
            "          13           13  4 entries\n");
  const ToolRun test = Zrvarn(dir, "test " + ShellQuote(archive));
  EXPECT_EQ(test.status, 1);
  // The nameless entry leaves nothing before the colon. The escaped controls in nel...txt do not
  // make that name unsafe, so two of the four entries fail.
  EXPECT_EQ(test.out, ": unsafe name\n../up\\x1B[2J\\xC2\\x9B31m: unsafe name\n");
  EXPECT_EQ(test.err, "zrvarn: tested " + archive + ": 2 entries are not whole\n");
}

namespace progress {

// A pack held up for two seconds, longer than the progress line waits: the
// tool is stopped (SIGSTOP) once its archive holds the first file, 1 MiB,
// and continued with the second, 64 MiB of zeros (a sparse file), still to
// pack. The shell gives up waiting for the archive to grow after ten seconds.
std::string SlowPack(const TempDir& dir, const std::string& options) {
  // Bytes that deflate cannot shrink, so that the archive has grown on disk by 1 MiB.
  std::string noise(1 << 20, '\0');
  uint32_t state = 20261224;
  for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  WriteFile(dir.path() / "src" / "a.bin", noise);
  WriteFile(dir.path() / "src" / "z.bin", "");
  fs::resize_file(dir.path() / "src" / "z.bin", 64 << 20);
  return "ZR_VARN_THREADS=1 " + ShellQuote(ZRVARN_CLI) + " " + options + " zip " + ShellQuote(dir / "src") + " " +
         ShellQuote(dir / "out.zip") + " & pid=$!; n=0; while [ $n -lt 1000 ] && [ -z \"$(find " +
         ShellQuote(dir.path().string()) + " -maxdepth 1 -name '.zrvarn-*' -size +1000k)\" ]; do sleep 0.01; " +
         "n=$((n+1)); done; kill -STOP $pid; sleep 2; kill -CONT $pid; wait $pid";
}

// The transcript of command run on a pseudo-terminal (stdout and stderr alike).
std::string OnATerminal(const TempDir& dir, const std::string& command) {
  const std::string transcript = dir / "transcript.txt";
  // The -e option of script passes on the command's exit status, so this also checks that packing
  // succeeded. The session goes to script's standard output, which is the transcript, while its
  // own log file is discarded.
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
  EXPECT_NE(drawn.find(" of 65.0 MiB, "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("%, "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("/s, "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(" left"), std::string::npos) << drawn;
  // The last drawing counts the archive's bytes: the 1 MiB before the stop.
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
    EXPECT_EQ(ReadFile(err), "zrvarn: wrote " + (dir / "out.zip") + ": 2 entries, 68157440 bytes in files, " +
                                 std::to_string(size) + " bytes in the archive\n");
  }
}

}  // namespace progress

namespace synopsis {

// The words of a man-page macro line: blank-separated, "..." quoting.
std::vector<std::string> MacroArguments(const std::string& text) {
  std::vector<std::string> words;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (text[i] == '"') {
      const size_t end = text.find('"', i + 1);
      word = text.substr(i + 1, end - i - 1);
      // A quote that is not closed runs to the end of the text: substr cuts an overlong count, and
      // the index is set to the end so that the loop stops.
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      const size_t end = std::min(text.find(' ', i), text.size());
      word = text.substr(i, end - i);
      i = end;
    }
    words.push_back(word);
  }
  return words;
}

// The SYNOPSIS section of a man page as plain lines: .B and .I join their
// words with blanks, the alternating-font macros (.RB, .BR, .IR, ...) join
// them without, \- is '-', and .br ends a line.
std::vector<std::string> ManSynopsis(const std::string& page) {
  std::vector<std::string> lines;
  std::string line;
  bool inside = false;
  size_t at = 0;
  while (at < page.size()) {
    const size_t end = std::min(page.find('\n', at), page.size());
    std::string source = page.substr(at, end - at);
    at = end + 1;
    if (source.rfind(".SH", 0) == 0) {
      if (inside) break;
      // Inside the section the next heading ends the scan; before it, headings are passed over
      // until this exact line comes.
      inside = source == ".SH SYNOPSIS";
      continue;
    }
    if (!inside) continue;
    // The search resumes at the replaced character. It is now a bare '-', which cannot match
    // again, so the loop moves on.
    for (size_t dash = source.find("\\-"); dash != std::string::npos; dash = source.find("\\-", dash)) {
      source.replace(dash, 2, "-");
    }
    if (source == ".br") {
      lines.push_back(line);
      line.clear();
      continue;
    }
    const size_t space = source.find(' ');
    // The first word of each source line is taken for its macro and is not rendered, so the
    // section is expected to consist of macro lines.
    const std::string macro = source.substr(0, space);
    const std::vector<std::string> words =
        MacroArguments(space == std::string::npos ? std::string() : source.substr(space + 1));
    std::string rendered;
    for (size_t i = 0; i < words.size(); ++i) {
      // ".B zrvarn epub" renders as "zrvarn epub", while ".RB [ \-q ]" renders as "[-q]".
      if (i > 0 && (macro == ".B" || macro == ".I")) rendered += ' ';
      rendered += words[i];
    }
    // Source lines up to the next .br belong to one form and are joined with a blank, as the
    // formatter fills them.
    if (!line.empty()) line += ' ';
    line += rendered;
  }
  // The last form has no .br after it and would be lost without this.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The command forms of the usage text: each line's "zrvarn ..." up to the
// two blanks before its description; a line that starts with '[' after its
// indent goes on with the form above it.
std::vector<std::string> HelpSynopsis(const std::string& help) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < help.size()) {
    const size_t end = std::min(help.find('\n', at), help.size());
    const std::string line = help.substr(at, end - at);
    at = end + 1;
    const size_t first = line.find_first_not_of(' ');
    // A continuation needs a form to join, so the check for an empty list also protects the call
    // to back().
    if (!lines.empty() && first != std::string::npos && line[first] == '[') {
      lines.back() += " " + line.substr(first, line.find("  ", first) - first);
      continue;
    }
    const size_t start = line.find("zrvarn ");
    // The command must be the first thing on the line, after the indent or after the 6 characters
    // of "usage:". In "usage: zrvarn [-q] epub" both searches give 7, so the line counts; a
    // mention of zrvarn in the middle of a sentence does not.
    if (start == std::string::npos || line.find_first_not_of(' ', line.rfind("usage:", 0) == 0 ? 6 : 0) != start) continue;
    // Without two blanks after the form there is no description, and substr takes the rest of the
    // line.
    lines.push_back(line.substr(start, line.find("  ", start) - start));
  }
  return lines;
}

TEST(ZrvarnHelp, NamesTheCommandsOfTheManPagesSynopsis) {
  TempDir dir;
  const ToolRun help = Zrvarn(dir, "--help");
  ASSERT_EQ(help.status, 0);
  const std::vector<std::string> page = ManSynopsis(ReadFile(zrvarn::test::SourceDir() / "cli" / "zrvarn.1"));
  // Two empty lists would compare equal, so a synopsis that was not found must stop the test here.
  ASSERT_FALSE(page.empty());
  // Forms, wording and order must all agree, so a change to either the help text or the man page
  // has to be made in both.
  EXPECT_EQ(HelpSynopsis(help.out), page);
}

}  // namespace synopsis
