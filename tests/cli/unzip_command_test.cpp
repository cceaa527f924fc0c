// unzip_command_test.cpp -- zrvarn unzip as a user calls it: each invocation's output, exit status and tree.
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tests/extract/zip_bytes.h"

namespace {

using zrvarn::test::BuildZip;
using zrvarn::test::RawEntry;
using zrvarn::test::ReadFile;
using zrvarn::test::ShellQuote;
using zrvarn::test::TempDir;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

// The archives every case may use, in the test's directory.
void MakeArchives(const fs::path& dir) {
  WriteFile(dir / "sample.zip", BuildZip({RawEntry("docs/", ""), RawEntry("docs/a.txt", "A", 8),
                                          RawEntry("docs/b.tmp", "B"), RawEntry("top.txt", "T"),
                                          RawEntry("img/c.bin", "C"), RawEntry("-odd.txt", "O")})
                                    .bytes);
  // b.txt's central record points at a.txt's local header: the two overlap.
  zrvarn::test::RawArchive shared = BuildZip({RawEntry("a.txt", "shared"), RawEntry("b.txt", "shared")});
  shared.bytes.replace(shared.centralRecords[1] + 42, 4, std::string(4, '\0'));
  WriteFile(dir / "shared.zip", shared.bytes);
  // A good entry, one whose CRC-32 is wrong, and a good one after it.
  RawEntry bad("b.txt", "data", 8);
  bad.crc = 0x12345678;
  WriteFile(dir / "damaged.zip", BuildZip({RawEntry("a.txt", "first"), bad, RawEntry("c.txt", "last")}).bytes);
  // An encrypted and a damaged entry between good ones.
  RawEntry damaged("d.txt", "some text to deflate", 8);
  damaged.stored = std::string("\xFF\xFF\xFF\xFF", 4);
  WriteFile(dir / "mixed.zip", BuildZip({RawEntry("a.txt", "A"), RawEntry("e.txt", "secret", 0, 0x1), RawEntry("b.txt", "B"),
                                         damaged, RawEntry("c.txt", "C")})
                                   .bytes);
  // Two files of one last name, for -j; an unsafe name whose last part alone would be safe.
  WriteFile(dir / "twins.zip", BuildZip({RawEntry("a/", ""), RawEntry("a/x.txt", "first"), RawEntry("b/x.txt", "second")}).bytes);
  WriteFile(dir / "unsafe.zip", BuildZip({RawEntry("../up.txt", "U"), RawEntry("in/ok.txt", "K")}).bytes);
}

// Every entry below root: "dir/" for a directory, "file=content" for a file.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> tree;
  for (const std::string& name : zrvarn::test::ListTree(root)) {
    tree.push_back(name.back() == '/' ? name : name + "=" + ReadFile(root / name));
  }
  return tree;
}

struct Invocation {
  const char* label;
  const char* cwd;   // below the test's directory, made before the run; the tree is read there
  const char* args;  // after "zrvarn", archive paths relative to cwd
  int status;
  const char* out;
  const char* err;   // "<bytes>" stands for the size of sample.zip, "<twins>" for twins.zip's
  std::vector<std::string> tree;  // below cwd, the archives and stream files left out
  void (*setup)(const fs::path& cwd) = nullptr;  // what is there before the run
  const char* input = nullptr;  // piped to standard input (relative to cwd)
};

// detail.zip, by Python's zipfile: a Unix entry with a time, a mode and a
// comment, a FAT one without a mode, and an archive comment. The sizes and
// CRC-32 expected are those zipfile itself lists.
void DetailedArchive(const fs::path& cwd) {
  WriteFile(cwd / "make.py",
            "import zipfile, sys\n"
            "z = zipfile.ZipFile('detail.zip', 'w', zipfile.ZIP_DEFLATED)\n"
            "u = zipfile.ZipInfo('bin/run.sh', (2004, 5, 6, 7, 8, 10)); u.create_system = 3\n"
            "u.external_attr = 0o100755 << 16; u.comment = b'starts it'; u.compress_type = zipfile.ZIP_DEFLATED\n"
            "z.writestr(u, 'echo run\\n' * 10)\n"
            "d = zipfile.ZipInfo('readme.txt', (1999, 12, 31, 23, 59, 58)); d.create_system = 0\n"
            "z.writestr(d, '')\n"
            "z.comment = b'about the archive'\n"
            "z.close()\n");
  ASSERT_EQ(zrvarn::test::RunCommand("cd " + ShellQuote(cwd.string()) + " && python3 make.py && rm make.py"), 0);
}

// Two of sample.zip's files there already, with other contents.
void OldFiles(const fs::path& cwd) {
  WriteFile(cwd / "out" / "top.txt", "old");
  WriteFile(cwd / "out" / "docs" / "a.txt", "old");
}

// The same two files, older than every entry (whose DOS time is 1980-01-01 00:00).
void OlderFiles(const fs::path& cwd) {
  OldFiles(cwd);
  for (const char* name : {"out/top.txt", "out/docs/a.txt"}) {
    ASSERT_EQ(zrvarn::test::RunCommand("touch -d '1975-01-01 00:00:00' " + ShellQuote((cwd / name).string())), 0);
  }
}

void OutDirectory(const fs::path& cwd) { fs::create_directories(cwd / "out"); }

std::ostream& operator<<(std::ostream& os, const Invocation& c) { return os << c.label; }

const std::vector<std::string> kWhole = {"out/",         "out/-odd.txt=O", "out/docs/",   "out/docs/a.txt=A",
                                         "out/docs/b.tmp=B", "out/img/",       "out/img/c.bin=C", "out/top.txt=T"};
const char kWholeSummary[] = "zrvarn: extracted sample.zip: 6 entries, 5 bytes in files, <bytes> bytes in the archive\n";

const Invocation kInvocations[] = {
    {"destination_option", ".", "unzip sample.zip -d out", 0, "", kWholeSummary, kWhole},
    {"destination_option_first", ".", "unzip -d out sample.zip", 0, "", kWholeSummary, kWhole},
    // Every operand after the archive is an entry, as in unzip; the destination is -d's alone.
    {"lone_entry_is_an_entry", "here", "unzip ../sample.zip top.txt", 0, "",
     "zrvarn: extracted ../sample.zip: 1 entry, 1 bytes in files\n", {"top.txt=T"}},
    {"lone_entry_in_a_folder", "here", "unzip ../sample.zip docs/a.txt", 0, "",
     "zrvarn: extracted ../sample.zip: 1 entry, 1 bytes in files\n", {"docs/", "docs/a.txt=A"}},
    {"lone_entry_from_a_pipe", "here", "unzip - top.txt", 0, "",
     "zrvarn: extracted standard input: 1 entry, 1 bytes in files\n", {"top.txt=T"}, nullptr, "../sample.zip"},
    {"lone_missing_entry", "here", "unzip ../sample.zip nosuch.txt", 1, "",
     "zrvarn: no entry matches nosuch.txt\n"
     "zrvarn: operands after the archive name entries, as in unzip; a destination is given with -d DIR\n"
     "zrvarn: extracted ../sample.zip: 0 entries, 0 bytes in files\n",
     {}},
    // The form `unzip ARCHIVE DIR` of earlier versions extracts nothing and names -d.
    {"old_destination_operand", ".", "unzip sample.zip out", 1, "",
     "zrvarn: no entry matches out\n"
     "zrvarn: operands after the archive name entries, as in unzip; a destination is given with -d DIR\n"
     "zrvarn: extracted sample.zip: 0 entries, 0 bytes in files\n",
     {}},
    {"old_destination_operand_that_exists", ".", "unzip -q sample.zip out", 1, "",
     "zrvarn: no entry matches out\n"
     "zrvarn: out is a directory, but operands after the archive name entries, as in unzip: to extract into it, "
     "give -d out\n",
     {"out/"}, OutDirectory},
    {"current_directory", "here", "unzip ../sample.zip", 0, "",
     "zrvarn: extracted ../sample.zip: 6 entries, 5 bytes in files, <bytes> bytes in the archive\n",
     {"-odd.txt=O", "docs/", "docs/a.txt=A", "docs/b.tmp=B", "img/", "img/c.bin=C", "top.txt=T"}},
    {"pattern_and_exclusion", ".", "unzip sample.zip -d out 'docs/*' -x '*.tmp'", 0, "",
     "zrvarn: extracted sample.zip: 2 entries, 1 bytes in files\n", {"out/", "out/docs/", "out/docs/a.txt=A"}},
    {"entries_by_name", ".", "unzip sample.zip -d out top.txt img/c.bin", 0, "",
     "zrvarn: extracted sample.zip: 2 entries, 2 bytes in files\n",
     {"out/", "out/img/", "out/img/c.bin=C", "out/top.txt=T"}},
    {"lone_pattern_is_no_destination", "here", "unzip ../sample.zip '*.txt'", 0, "",
     "zrvarn: extracted ../sample.zip: 3 entries, 3 bytes in files\n", {"-odd.txt=O", "docs/", "docs/a.txt=A", "top.txt=T"}},
    {"exclusion_only", ".", "unzip sample.zip -d out -x '*.tmp' 'img/*' -- -odd.txt", 0, "",
     "zrvarn: extracted sample.zip: 3 entries, 2 bytes in files\n", {"out/", "out/docs/", "out/docs/a.txt=A", "out/top.txt=T"}},
    {"operand_after_double_dash", ".", "unzip sample.zip -d out -- -odd.txt", 0, "",
     "zrvarn: extracted sample.zip: 1 entry, 1 bytes in files\n", {"out/", "out/-odd.txt=O"}},
    {"pattern_that_selects_nothing", ".", "unzip sample.zip -d out 'none/*' top.txt", 1, "",
     "zrvarn: no entry matches none/*\nzrvarn: extracted sample.zip: 1 entry, 1 bytes in files\n",
     {"out/", "out/top.txt=T"}},
    // An entry left out still takes its place in the overlap ledger.
    {"selected_entry_overlapping_one_left_out", ".", "unzip shared.zip -d out b.txt", 1,
     "error overlapping entry b.txt, skipped\n", "zrvarn: cannot extract b.txt: overlapping\n", {}},
    {"selected_entry_before_the_overlap", ".", "unzip shared.zip -d out a.txt", 0, "",
     "zrvarn: extracted shared.zip: 1 entry, 6 bytes in files\n", {"out/", "out/a.txt=shared"}},
    {"keep_existing", ".", "unzip sample.zip -d out -n", 0, "",
     "zrvarn: extracted sample.zip: 6 entries, 5 bytes in files, <bytes> bytes in the archive; 2 existing files kept\n",
     {"out/", "out/-odd.txt=O", "out/docs/", "out/docs/a.txt=old", "out/docs/b.tmp=B", "out/img/", "out/img/c.bin=C",
      "out/top.txt=old"},
     OldFiles},
    {"keep_existing_as_bsdtar_says_it", ".", "unzip sample.zip -k -d out top.txt 'img/*'", 0, "",
     "zrvarn: extracted sample.zip: 2 entries, 2 bytes in files; 1 existing file kept\n",
     {"out/", "out/docs/", "out/docs/a.txt=old", "out/img/", "out/img/c.bin=C", "out/top.txt=old"}, OldFiles},
    {"replace_existing", ".", "unzip sample.zip -o -d out", 0, "", kWholeSummary, kWhole, OldFiles},
    {"keep_and_replace", ".", "unzip sample.zip -n -o -d out", 2, "", nullptr, {"out/", "out/docs/", "out/docs/a.txt=old",
     "out/top.txt=old"}, OldFiles},
    {"to_standard_output", ".", "unzip -p sample.zip 'docs/*'", 0, "AB", "", {}},
    {"to_standard_output_long_form", ".", "unzip sample.zip --stdout top.txt -x", 0, "T", "", {}},
    {"to_standard_output_every_entry", ".", "unzip -p sample.zip", 0, "ABTCO", "", {}},
    // The damaged entry's bytes have gone out when its CRC-32 is found wrong; the library's line goes to stderr.
    {"to_standard_output_stops_at_a_damaged_entry", ".", "unzip -p damaged.zip", 1, "firstdata",
     "error -105 with zipfile in unzCloseCurrentFile\nzrvarn: cannot extract b.txt: CRC-32 mismatch\n", {}},
    {"to_standard_output_with_a_destination", ".", "unzip -p sample.zip -d out", 2, "", nullptr, {}},
    // Standard input through a pipe, spooled to a file that does not outlive the call.
    {"archive_from_a_pipe", ".", "unzip - -d out", 0, "",
     "zrvarn: extracted standard input: 6 entries, 5 bytes in files, <bytes> bytes in the archive\n", kWhole, nullptr,
     "sample.zip"},
    {"archive_from_a_pipe_to_standard_output", ".", "unzip -p - top.txt", 0, "T", "", {}, nullptr, "sample.zip"},
    {"archive_from_a_pipe_tested", ".", "test -", 0, "", "zrvarn: tested standard input: 6 entries, 5 bytes in files, all whole\n",
     {}, nullptr, "sample.zip"},
    {"damaged_archive_from_a_pipe", ".", "unzip - -d out", 1, "error -105 with zipfile in unzCloseCurrentFile\n",
     "zrvarn: cannot extract b.txt: CRC-32 mismatch\n", {"out/", "out/a.txt=first", "out/b.txt=data"}, nullptr,
     "damaged.zip"},
    {"nothing_from_a_pipe", ".", "unzip - -d out", 3, "", "zrvarn: standard input is empty, not a ZIP archive\n", {},
     nullptr, "/dev/null"},
    // The walk stops at the first failing entry, or with --keep-going passes over each.
    {"stops_at_a_failing_entry", ".", "unzip mixed.zip -d out", 1, "error -103 with zipfile in unzOpenCurrentFilePassword\n",
     "zrvarn: cannot extract e.txt: encrypted\n", {"out/", "out/a.txt=A"}},
    {"keep_going", ".", "unzip mixed.zip -d out --keep-going", 1,
     "error -103 with zipfile in unzOpenCurrentFilePassword\nerror -3 with zipfile in unzReadCurrentFile\n",
     "zrvarn: cannot extract e.txt: encrypted\nzrvarn: cannot extract d.txt: damaged data\n"
     "zrvarn: extracted mixed.zip: 2 entries failed\n",
     {"out/", "out/a.txt=A", "out/b.txt=B", "out/c.txt=C", "out/d.txt="}},
    {"keep_going_past_an_overlap", ".", "unzip --keep-going shared.zip -d out", 1,
     "error overlapping entry b.txt, skipped\n",
     "zrvarn: cannot extract b.txt: overlapping\nzrvarn: extracted shared.zip: 1 entry failed\n", {"out/", "out/a.txt=shared"}},
    // -q anywhere: no summary; -qq: nor the library's lines; failures are still named. -v: each file written.
    {"quiet_after_the_command", ".", "unzip sample.zip -d out -q", 0, "", "", kWhole},
    {"quiet_test", ".", "test -q sample.zip", 0, "", "", {}},
    {"quiet_quiet", ".", "unzip -qq mixed.zip -d out --keep-going", 1, "",
     "zrvarn: cannot extract e.txt: encrypted\nzrvarn: cannot extract d.txt: damaged data\n"
     "zrvarn: extracted mixed.zip: 2 entries failed\n",
     {"out/", "out/a.txt=A", "out/b.txt=B", "out/c.txt=C", "out/d.txt="}},
    {"quiet_quiet_to_standard_output", ".", "unzip -q -q -p damaged.zip", 1, "firstdata",
     "zrvarn: cannot extract b.txt: CRC-32 mismatch\n", {}},
    {"show_written", ".", "unzip sample.zip --show-written -d out top.txt 'img/*' docs/", 0, "",
     "zrvarn: wrote out/docs/\nzrvarn: wrote out/top.txt\nzrvarn: wrote out/img/c.bin\n"
     "zrvarn: extracted sample.zip: 3 entries, 2 bytes in files\n",
     {"out/", "out/docs/", "out/img/", "out/img/c.bin=C", "out/top.txt=T"}},
    // -v is unzip's verbose listing: with -d it is a call of the earlier -v, refused.
    {"verbose_listing_with_a_destination", ".", "unzip sample.zip -v -d out", 2, "", nullptr, {}},
    // unzip's letters joined; -d takes the rest of its group or the next word.
    {"joined_overwrite_quiet", ".", "unzip -oq sample.zip -d out", 0, "", "", kWhole, OldFiles},
    {"joined_keep_quiet", ".", "unzip -nq sample.zip -d out", 0, "", "",
     {"out/", "out/-odd.txt=O", "out/docs/", "out/docs/a.txt=old", "out/docs/b.tmp=B", "out/img/", "out/img/c.bin=C",
      "out/top.txt=old"},
     OldFiles},
    {"joined_quiet_quiet", ".", "unzip -qqo --keep-going mixed.zip -d out", 1, "",
     "zrvarn: cannot extract e.txt: encrypted\nzrvarn: cannot extract d.txt: damaged data\n"
     "zrvarn: extracted mixed.zip: 2 entries failed\n",
     {"out/", "out/a.txt=A", "out/b.txt=B", "out/c.txt=C", "out/d.txt="}},
    {"joined_with_the_destination", ".", "unzip -jCd out sample.zip 'DOCS/*'", 0, "",
     "zrvarn: extracted sample.zip: 3 entries, 2 bytes in files\n", {"out/", "out/a.txt=A", "out/b.tmp=B"}},
    {"joined_destination_attached", ".", "unzip -qdout sample.zip top.txt", 0, "", "", {"out/", "out/top.txt=T"}},
    {"joined_unknown_letter", ".", "unzip -oz sample.zip -d out", 2, "", nullptr, {}},
    // -u: an existing file only by a newer entry, missing ones made; -f: no missing ones.
    {"update_keeps_newer_files", ".", "unzip -u sample.zip -d out", 0, "",
     "zrvarn: extracted sample.zip: 6 entries, 5 bytes in files, <bytes> bytes in the archive; 2 existing files kept\n",
     {"out/", "out/-odd.txt=O", "out/docs/", "out/docs/a.txt=old", "out/docs/b.tmp=B", "out/img/", "out/img/c.bin=C",
      "out/top.txt=old"},
     OldFiles},
    {"update_replaces_older_files", ".", "unzip -u sample.zip -d out", 0, "", kWholeSummary, kWhole, OlderFiles},
    {"freshen_keeps_newer_files", ".", "unzip -f sample.zip -d out", 0, "",
     "zrvarn: extracted sample.zip: 6 entries, 5 bytes in files, <bytes> bytes in the archive; 2 existing files kept; "
     "3 entries with no file to freshen passed over\n",
     {"out/", "out/docs/", "out/docs/a.txt=old", "out/top.txt=old"}, OldFiles},
    {"freshen_replaces_older_files_only", ".", "unzip -f sample.zip -d out", 0, "",
     "zrvarn: extracted sample.zip: 6 entries, 5 bytes in files, <bytes> bytes in the archive; 3 entries with no file "
     "to freshen passed over\n",
     {"out/", "out/docs/", "out/docs/a.txt=A", "out/top.txt=T"}, OlderFiles},
    {"freshen_makes_no_destination", ".", "unzip -f sample.zip -d out", 0, "",
     "zrvarn: extracted sample.zip: 6 entries, 5 bytes in files, <bytes> bytes in the archive; 5 entries with no file "
     "to freshen passed over\n",
     {}},
    {"update_and_keep", ".", "unzip -u -n sample.zip -d out", 2, "", nullptr, {}},
    // -j: every file directly in the destination; the later of two last names replaces the earlier, or with -n stays out.
    {"junk_paths", ".", "unzip -j sample.zip -d out", 0, "", kWholeSummary,
     {"out/", "out/-odd.txt=O", "out/a.txt=A", "out/b.tmp=B", "out/c.bin=C", "out/top.txt=T"}},
    {"junk_paths_twins", ".", "unzip -jq twins.zip -d out", 0, "", "", {"out/", "out/x.txt=second"}},
    {"junk_paths_twins_kept", ".", "unzip -jn twins.zip -d out", 0, "",
     "zrvarn: extracted twins.zip: 3 entries, 11 bytes in files, <twins> bytes in the archive; 1 existing file kept\n",
     {"out/", "out/x.txt=first"}},
    {"junk_paths_judge_the_whole_name", ".", "unzip -j unsafe.zip -d out --keep-going", 1,
     "error unsafe entry name ../up.txt, skipped\n",
     "zrvarn: cannot extract ../up.txt: unsafe name\nzrvarn: extracted unsafe.zip: 1 entry failed\n",
     {"out/", "out/ok.txt=K"}},
    // -C: operands and -x patterns without ASCII case.
    {"without_case", ".", "unzip -C sample.zip -d out TOP.TXT 'Docs/*' -x '*.TMP'", 0, "",
     "zrvarn: extracted sample.zip: 3 entries, 2 bytes in files\n",
     {"out/", "out/docs/", "out/docs/a.txt=A", "out/top.txt=T"}},
    {"with_case", ".", "unzip sample.zip -d out TOP.TXT", 1, "",
     "zrvarn: no entry matches TOP.TXT\n"
     "zrvarn: extracted sample.zip: 0 entries, 0 bytes in files\n",
     {}},
    // Listing and testing as unzip's -l, -v, -Z1 and -t; they write nothing.
    {"unzip_list", ".", "unzip -l sample.zip 'docs/*'", 0,
     "Archive:  sample.zip\n"
     "  Length      Date    Time    Name\n"
     "---------  ---------- -----   ----\n"
     "        0  1980-01-01 00:00   docs/\n"
     "        1  1980-01-01 00:00   docs/a.txt\n"
     "        1  1980-01-01 00:00   docs/b.tmp\n"
     "---------                     -------\n"
     "        2                     3 files\n",
     "", {}},
    {"unzip_list_quiet_quiet", ".", "unzip -lqq -C sample.zip TOP.TXT", 0, "        1  1980-01-01 00:00   top.txt\n", "", {}},
    {"unzip_list_in_detail", "detail", "unzip -v detail.zip", 0,
     "Archive:  detail.zip\n"
     "about the archive\n"
     " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
     "--------  ------  ------- ---- ---------- ----- --------  ----\n"
     "      90  Defl:N       14  84% 2004-05-06 07:08 e2e0a1c2  bin/run.sh\n"
     "starts it\n"
     "       0  Stored        0   0% 1999-12-31 23:59 00000000  readme.txt\n"
     "--------          -------  ---                            -------\n"
     "      90               14  84%                            2 files\n",
     "", {}, DetailedArchive},
    {"unzip_names", ".", "unzip -Z1 sample.zip 'docs/*' -x '*.tmp'", 0, "docs/\ndocs/a.txt\n", "", {}},
    {"unzip_names_unmatched", ".", "unzip -Z1 sample.zip top.txt none.txt", 1, "top.txt\n",
     "zrvarn: no entry matches none.txt\n", {}},
    {"unzip_zipinfo_other_than_names", ".", "unzip -Z sample.zip", 2, "", nullptr, {}},
    {"unzip_list_with_a_destination", ".", "unzip -l sample.zip -d out", 2, "", nullptr, {}},
    {"unzip_list_and_send", ".", "unzip -l -p sample.zip", 2, "", nullptr, {}},
    {"unzip_test", ".", "unzip -t sample.zip", 0, "", "zrvarn: tested sample.zip: 6 entries, 5 bytes in files, all whole\n",
     {}},
    {"unzip_test_quiet", ".", "unzip -tq damaged.zip", 1, "b.txt: CRC-32 mismatch\n",
     "zrvarn: tested damaged.zip: 1 entry is not whole\n", {}},
    {"unzip_test_of_entries", ".", "unzip -t sample.zip top.txt", 2, "", nullptr, {}},
    // The exit status by cause: 3 for the archive, 4 for the destination.
    {"missing_archive", ".", "unzip none.zip -d out", 3, "", "zrvarn: cannot read none.zip: No such file or directory\n", {}},
    {"not_an_archive", ".", "unzip stdout.txt -d out", 3, "", "zrvarn: stdout.txt is empty, not a ZIP archive\n", {}},
    {"destination_is_a_file", ".", "unzip shared.zip -d sample.zip a.txt", 4, "",
     "zrvarn: the destination sample.zip is a file, not a directory\n", {}},
    {"destination_is_the_archive", ".", "unzip -d sample.zip sample.zip", 4, "",
     "zrvarn: the destination sample.zip is a file, not a directory\n", {}},
    // A file below the destination that cannot be opened: the check finds the entry whole, the failure was on disk.
    {"output_path_is_taken_by_a_directory", ".", "unzip shared.zip -d out a.txt", 4, "error opening out/a.txt\n",
     "zrvarn: extracting shared.zip failed\n", {"out/", "out/a.txt/"}, [](const fs::path& cwd) {
       fs::create_directories(cwd / "out" / "a.txt");
     }},
    {"part_of_a_split_archive", ".", "unzip split.z01.zip -d out", 3, "",
     "zrvarn: split.z01.zip is part of a split archive; join the parts first\n", {}, [](const fs::path& cwd) {
       // The end record of the last of two parts: on disk 1, the directory on disk 0.
       std::string record("PK\x05\x06\x01\x00\x00\x00\x00\x00\x01\x00", 12);
       record += std::string(10, '\0');
       WriteFile(cwd / "split.z01.zip", std::string(100, 'x') + record);
     }},
    // list -1: the names alone; list -v: the details of each entry and the comments.
    {"list_names_only", ".", "list -1 sample.zip", 0, "docs/\ndocs/a.txt\ndocs/b.tmp\ntop.txt\nimg/c.bin\n-odd.txt\n", "", {}},
    {"list_in_detail", "detail", "list -v detail.zip", 0,
     "        size   compressed  ratio  method     crc-32    modified             host     mode  name\n"
     "          90           14  84.4%  deflate    e2e0a1c2  2004-05-06 07:08:10  Unix     0755  bin/run.sh\n"
     "    comment: starts it\n"
     "           0            0   0.0%  stored     00000000  1999-12-31 23:59:58  FAT      -     readme.txt\n"
     "          90           14  84.4%  2 entries\n"
     "archive comment: about the archive\n",
     "", {}, DetailedArchive},
    {"list_with_an_unknown_option", ".", "list -z sample.zip", 2, "", nullptr, {}},
    {"destination_twice", ".", "unzip sample.zip -d a -d b", 2, "", nullptr, {}},
    {"destination_missing", ".", "unzip sample.zip -d", 2, "", nullptr, {}},
    {"empty_destination", ".", "unzip sample.zip -d ''", 2, "", nullptr, {}},
    {"unknown_option", ".", "unzip -z sample.zip", 2, "", nullptr, {}},
};

class UnzipCommand : public testing::TestWithParam<Invocation> {};

TEST_P(UnzipCommand, PrintsExitsAndExtractsAsExpected) {
  const Invocation& c = GetParam();
  TempDir dir;
  MakeArchives(dir.path());
  const fs::path cwd = dir.path() / c.cwd;
  fs::create_directories(cwd);
  if (c.setup != nullptr) c.setup(cwd);
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  // The spooled standard input goes to a folder of the test's own, which must be left empty.
  const fs::path temporary = dir.path() / "tmp";
  fs::create_directories(temporary);
  const std::string input = c.input == nullptr ? std::string() : "cat " + ShellQuote(c.input) + " | ";
  // Local times are those of UTC.
  const int status = zrvarn::test::RunCommand("(cd " + ShellQuote(cwd.string()) + " && " + input + "TZ=UTC0 TMPDIR=" +
                                              ShellQuote(temporary.string()) + " " + ShellQuote(ZRVARN_CLI) + " " +
                                              c.args + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + ")");
  EXPECT_EQ(zrvarn::test::ListTree(temporary), std::vector<std::string>{});
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(ReadFile(out), c.out);
  const std::string printed = ReadFile(err);
  if (c.err == nullptr) {
    EXPECT_NE(printed.find("usage: zrvarn"), std::string::npos) << printed;
  } else {
    std::string expected = c.err;
    const size_t bytes = expected.find("<bytes>");
    if (bytes != std::string::npos) expected.replace(bytes, 7, std::to_string(fs::file_size(dir.path() / "sample.zip")));
    const size_t twins = expected.find("<twins>");
    if (twins != std::string::npos) expected.replace(twins, 7, std::to_string(fs::file_size(dir.path() / "twins.zip")));
    EXPECT_EQ(printed, expected);
  }
  std::vector<std::string> tree;
  for (const std::string& entry : Tree(cwd)) {
    const std::string name = entry.substr(0, entry.find('='));
    const bool archive = name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
    if (!archive && name != "stdout.txt" && name != "stderr.txt" && entry != "here/" && entry != "tmp/" &&
        entry != "detail/") {
      tree.push_back(entry);
    }
  }
  EXPECT_EQ(tree, c.tree);
}

INSTANTIATE_TEST_SUITE_P(Invocations, UnzipCommand, testing::ValuesIn(kInvocations),
                         [](const testing::TestParamInfo<Invocation>& info) { return std::string(info.param.label); });

// The same operands select the same entries as Info-ZIP unzip's.
TEST(UnzipCommand, SelectsAsInfoZipUnzipDoes) {
  if (!zrvarn::test::HaveTool("unzip")) GTEST_SKIP() << "unzip is missing";
  const char* const selections[] = {"'docs/*' -x '*.tmp'", "top.txt img/c.bin", "'*.txt'", "'[a-m]*/*'",
                                    "'*' -x 'docs/*' '*.bin'", "'?op.txt'", "'*/?.*'"};
  for (const char* selection : selections) {
    TempDir dir;
    MakeArchives(dir.path());
    const std::string archive = ShellQuote(dir / "sample.zip");
    EXPECT_EQ(zrvarn::test::RunCommand(ShellQuote(ZRVARN_CLI) + " -q unzip " + archive + " -d " + ShellQuote(dir / "ours") +
                                       " " + selection + " 2>/dev/null"),
              0)
        << selection;
    EXPECT_EQ(zrvarn::test::RunCommand("unzip -qq " + archive + " " + selection + " -d " + ShellQuote(dir / "theirs")), 0)
        << selection;
    EXPECT_EQ(Tree(dir.path() / "ours"), Tree(dir.path() / "theirs")) << selection;
  }
}

// list -1 names the entries that unzip -Z1 names, in the same order.
TEST(UnzipCommand, ListsNamesAsInfoZipUnzipDoes) {
  if (!zrvarn::test::HaveTool("unzip")) GTEST_SKIP() << "unzip is missing";
  TempDir dir;
  MakeArchives(dir.path());
  for (const char* archive : {"sample.zip", "mixed.zip"}) {
    std::string ours, theirs;
    const std::string path = ShellQuote(dir / archive);
    EXPECT_EQ(zrvarn::test::RunCommand(ShellQuote(ZRVARN_CLI) + " list -1 " + path, &ours), 0);
    EXPECT_EQ(zrvarn::test::RunCommand("unzip -Z1 " + path, &theirs), 0);
    EXPECT_EQ(ours, theirs) << archive;
  }
}

// -p sends the bytes that Info-ZIP unzip's -p sends, in the same order.
TEST(UnzipCommand, SendsToStandardOutputAsInfoZipUnzipDoes) {
  if (!zrvarn::test::HaveTool("unzip")) GTEST_SKIP() << "unzip is missing";
  TempDir dir;
  MakeArchives(dir.path());
  const std::string archive = ShellQuote(dir / "sample.zip");
  for (const char* selection : {"", "'docs/*'", "top.txt '*.bin'", "-x '*.tmp'"}) {
    std::string ours, theirs;
    EXPECT_EQ(zrvarn::test::RunCommand(ShellQuote(ZRVARN_CLI) + " unzip -p " + archive + " " + selection, &ours), 0);
    EXPECT_EQ(zrvarn::test::RunCommand("unzip -p " + archive + " " + selection, &theirs), 0);
    EXPECT_EQ(ours, theirs) << selection;
  }
}

// "NAME=CONTENT MODE MTIME" for every file below root, "NAME/ MODE" for a
// directory: unzip gives a directory entry's time only to a directory it
// made, zrvarn to one that was there too.
std::vector<std::string> StampedTree(const fs::path& root) {
  std::vector<std::string> tree;
  for (const std::string& entry : Tree(root)) {
    const std::string name = entry.substr(0, entry.find('='));
    struct stat info {};
    if (stat((root / name).c_str(), &info) != 0) {
      tree.push_back(entry + " missing");
      continue;
    }
    const std::string time = entry.back() == '/' ? std::string() : " " + std::to_string(info.st_mtime);
    tree.push_back(entry + " " + std::to_string(info.st_mode & 07777) + time);
  }
  return tree;
}

// One call made of zrvarn and of Info-ZIP unzip, each in a directory of its
// own that setup filled alike: the same tree (contents, modes, times) and
// the statuses given. ARCHIVE stands for the archive's path. unzip asks
// before replacing a file unless -o is given; zrvarn replaces without asking.
struct AlikeCall {
  const char* label;
  const char* ours;    // after "zrvarn unzip"
  const char* theirs;  // after "unzip"
  int ourStatus;
  int theirStatus;
  void (*setup)(const fs::path& cwd) = nullptr;
  const char* archive = "sample.zip";
  bool piped = false;  // ours reads the archive from standard input ("-")
};

const AlikeCall kAlikeCalls[] = {
    // The calls that earlier versions took for `unzip ARCHIVE DIR`: entries, as unzip takes them.
    {"entry_at_the_top", "ARCHIVE top.txt", "ARCHIVE top.txt", 0, 0},
    {"entry_in_a_folder", "ARCHIVE docs/a.txt", "ARCHIVE docs/a.txt", 0, 0},
    {"missing_entry", "ARCHIVE nosuch.txt", "ARCHIVE nosuch.txt", 1, 11},
    {"entry_from_a_pipe", "- top.txt", "ARCHIVE top.txt", 0, 0, nullptr, "sample.zip", true},
    {"keep_existing", "-n ARCHIVE -d out", "-n ARCHIVE -d out", 0, 0, OldFiles},
    {"replace_existing", "-o ARCHIVE -d out", "-o ARCHIVE -d out", 0, 0, OldFiles},
    {"update_over_newer_files", "-u ARCHIVE -d out", "-ou ARCHIVE -d out", 0, 0, OldFiles},
    {"update_over_older_files", "-u ARCHIVE -d out", "-ou ARCHIVE -d out", 0, 0, OlderFiles},
    {"freshen_newer_files", "-f ARCHIVE -d out", "-of ARCHIVE -d out", 0, 0, OldFiles},
    {"freshen_older_files", "-f ARCHIVE -d out", "-of ARCHIVE -d out", 0, 0, OlderFiles},
    {"freshen_into_nothing", "-f ARCHIVE -d out", "-of ARCHIVE -d out", 0, 0},
    {"freshen_selected", "-fq ARCHIVE -d out top.txt", "-of ARCHIVE -d out top.txt", 0, 0, OlderFiles},
    {"junk_paths", "-j ARCHIVE -d out", "-oj ARCHIVE -d out", 0, 0},
    {"junk_paths_over_files", "-jo ARCHIVE -d out", "-oj ARCHIVE -d out", 0, 0, OldFiles},
    {"junk_paths_twins", "-j ARCHIVE -d out", "-oj ARCHIVE -d out", 0, 0, nullptr, "twins.zip"},
    {"junk_paths_twins_kept", "-jn ARCHIVE -d out", "-jn ARCHIVE -d out", 0, 0, nullptr, "twins.zip"},
    {"without_case", "-C ARCHIVE 'TOP.*' 'DOCS/*' -x '*.TMP' -d out", "-C ARCHIVE 'TOP.*' 'DOCS/*' -x '*.TMP' -d out", 0,
     0},
    {"without_case_joined", "-Cjq ARCHIVE 'IMG/*' -d out", "-Cjq ARCHIVE 'IMG/*' -d out", 0, 0},
};

class UnzipAlike : public testing::TestWithParam<AlikeCall> {};

TEST_P(UnzipAlike, LeavesTheTreeInfoZipUnzipLeaves) {
  if (!zrvarn::test::HaveTool("unzip")) GTEST_SKIP() << "unzip is missing";
  const AlikeCall& c = GetParam();
  TempDir dir;
  MakeArchives(dir.path());
  const std::string archive = ShellQuote(dir / c.archive);
  const auto expand = [&archive](std::string args) {
    const size_t at = args.find("ARCHIVE");
    if (at != std::string::npos) args.replace(at, 7, archive);
    return args;
  };
  const fs::path ours = dir.path() / "ours", theirs = dir.path() / "theirs";
  fs::create_directories(ours);
  fs::create_directories(theirs);
  if (c.setup != nullptr) {
    c.setup(ours);
    c.setup(theirs);
  }
  const std::string input = c.piped ? " <" + archive : std::string();
  EXPECT_EQ(zrvarn::test::RunCommand("cd " + ShellQuote(ours.string()) + " && TZ=UTC0 " + ShellQuote(ZRVARN_CLI) +
                                     " unzip " + expand(c.ours) + input + " >/dev/null 2>&1"),
            c.ourStatus);
  EXPECT_EQ(zrvarn::test::RunCommand("cd " + ShellQuote(theirs.string()) + " && TZ=UTC0 unzip -qq " + expand(c.theirs) +
                                     " </dev/null >/dev/null 2>&1"),
            c.theirStatus);
  EXPECT_EQ(StampedTree(ours), StampedTree(theirs));
}

INSTANTIATE_TEST_SUITE_P(Calls, UnzipAlike, testing::ValuesIn(kAlikeCalls),
                         [](const testing::TestParamInfo<AlikeCall>& info) { return std::string(info.param.label); });

// unzip -l, -v and -Z1 print what Info-ZIP unzip prints for them, selections included.
TEST(UnzipCommand, ListsAsInfoZipUnzipListsWithTheSameOptions) {
  if (!zrvarn::test::HaveTool("unzip")) GTEST_SKIP() << "unzip is missing";
  TempDir dir;
  MakeArchives(dir.path());
  DetailedArchive(dir.path());
  const char* const calls[] = {"-l sample.zip", "-v sample.zip", "-Z1 sample.zip 'docs/*'", "-l detail.zip",
                               "-v detail.zip", "-lq detail.zip", "-vqq twins.zip", "-l -C sample.zip 'DOCS/*' -x '*.TMP'",
                               "-Z1 twins.zip"};
  for (const char* call : calls) {
    std::string ours, theirs;
    const std::string cd = "cd " + ShellQuote(dir.path().string()) + " && TZ=UTC0 ";
    EXPECT_EQ(zrvarn::test::RunCommand(cd + ShellQuote(ZRVARN_CLI) + " unzip " + call, &ours), 0) << call;
    EXPECT_EQ(zrvarn::test::RunCommand(cd + "unzip " + call, &theirs), 0) << call;
    EXPECT_EQ(ours, theirs) << call;
  }
}

}  // namespace
