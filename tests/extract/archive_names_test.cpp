// archive_names_test.cpp -- the names that real archives' entries extract under, and the lines printed.
//
// Archives are built byte by byte as their writers make them: the flags,
// "version made by", name bytes and central extra field of each entry are the
// ones meant. Names stored in a legacy code page decode from code page 437
// natively and from the OEM code page on Windows: cases for another code page
// than the one in use are skipped, and the Windows suite runs this program a
// second time under OEM code page 932 (Shift-JIS) to take those cases.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "src/platform/platform.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

using namespace std::string_literals;
using zrvarn::test::BuildZip;
using zrvarn::test::CaptureStdout;
using zrvarn::test::Crc32;
using zrvarn::test::ExtraBlock;
using zrvarn::test::RawEntry;
using zrvarn::test::ReadFile;
using zrvarn::test::TempDir;
using zrvarn::test::UnicodePathField;
using zrvarn::test::WithDest;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

// The code page that names without the UTF-8 flag decode from here.
unsigned LegacyCodePage() {
#ifdef _WIN32
  return GetOEMCP();
#else
  return 437;
#endif
}

constexpr uint16_t kMadeByDos = 0x0014;   // host 0 (MS-DOS and Windows), version 2.0
constexpr uint16_t kMadeByUnix = 0x031E;  // host 3 (Unix), version 3.0
constexpr uint16_t kUtf8Flag = 0x0800;

// Code page 437's upper half, 0x80-0xBF and 0xC0-0xFF, in UTF-8.
const std::string kCp437Upper1 = "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐";
const std::string kCp437Upper2 = "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

std::string ByteRange(int first, int last) {
  std::string bytes;
  for (int b = first; b <= last; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

RawEntry Entry(std::string name, std::string data, uint16_t madeBy = kMadeByDos, uint16_t flags = 0,
               std::string centralExtra = "") {
  RawEntry entry(std::move(name), std::move(data), 0, flags);
  entry.madeBy = madeBy;
  entry.centralExtra = std::move(centralExtra);
  return entry;
}

// A Unicode Path field that fits stored.
std::string FieldFor(const std::string& stored, const std::string& name) { return UnicodePathField(Crc32(stored), name); }

// Timestamp and Unix owner blocks, as Info-ZIP zip on Unix adds them.
const std::string kUnixExtra = ExtraBlock(0x5455, "\x03\x00\x00\x00\x00"s) + ExtraBlock(0x7875, "\x01\x04\0\0\0\0\x04\0\0\0\0"s);

// What a case leaves and prints, where it differs between platforms.
struct Outcome {
  std::vector<std::string> tree;  // below dest: "dir/" or "file=content", sorted
  std::string printed;            // "<dest>" stands for the destination
  int result;
};

struct NameCase {
  const char* label;
  unsigned codePage;  // the legacy code page the case needs; 0 for any
  std::vector<RawEntry> entries;
  Outcome outcome;
  std::optional<Outcome> onWindows = std::nullopt;
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.label; }

// Every entry below root, directories as "dir/", files as "file=content", sorted.
std::vector<std::string> TreeWithContents(const fs::path& root) {
  std::vector<std::string> tree;
  for (const std::string& name : zrvarn::test::ListTree(root)) {
    tree.push_back(name.back() == '/' ? name : name + "=" + ReadFile(root / zrvarn::test::U8Path(name)));
  }
  return tree;
}

class ArchiveNamesTest : public testing::TestWithParam<NameCase> {};

TEST_P(ArchiveNamesTest, ExtractsUnderTheDecodedNamesAndPrintsThem) {
  const NameCase& c = GetParam();
  if (c.codePage != 0 && c.codePage != LegacyCodePage()) {
    GTEST_SKIP() << "for code page " << c.codePage << "; legacy names decode from " << LegacyCodePage() << " here";
  }
  const Outcome& expected = zrvarn::platform::kWindowsPathRules && c.onWindows ? *c.onWindows : c.outcome;
  TempDir dir;
  const std::string archive = dir / "archive.zip";
  WriteFile(archive, BuildZip(c.entries).bytes);
  const std::string dest = dir / "dest/";
  int result = 99;
  const std::string printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
  EXPECT_EQ(printed, WithDest(expected.printed, dest));
  EXPECT_EQ(result, expected.result);
  EXPECT_EQ(TreeWithContents(dir.path() / "dest"), expected.tree);
  EXPECT_EQ(zrvarn::test::ListTree(dir.path()).front(), "archive.zip") << "nothing beside the destination";
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ArchiveNamesTest,
    testing::Values(
        // Windows' own archiver, WinZip, PKZIP and DOS tools: OEM code page, no flag.
        NameCase{"windows_archiver_cp437", 437,
                 {Entry("caf\x82.txt", "1"), Entry("dir\x81/\x9a" "ber.txt", "2"), Entry("\x84\x94\x81/", "")},
                 {{"café.txt=1", "dirü/", "dirü/Über.txt=2", "äöü/"}, "", 0}},
        NameCase{"every_upper_cp437_byte", 437,
                 {Entry(ByteRange(0x80, 0xBF) + "/" + ByteRange(0xC0, 0xFF) + ".txt", "all")},
                 {{kCp437Upper1 + "/", kCp437Upper1 + "/" + kCp437Upper2 + ".txt=all"}, "", 0}},
        NameCase{"flagged_but_cp437", 437, {Entry("caf\x82.txt", "1", kMadeByDos, kUtf8Flag)}, {{"café.txt=1"}, "", 0}},
        // Shift-JIS, as the archiver of a Japanese Windows writes it. The second
        // byte of ソ (0x83 0x5C) is a backslash only until the name is decoded.
        NameCase{"windows_archiver_cp932", 932,
                 {Entry("\x83\x5c\x83\x74\x83\x67/\x83\x5c.txt", "1"), Entry("\x93\xfa\x96\x7b\x8c\xea.txt", "2"),
                  Entry("\xb1\xb2.txt", "3")},
                 {{"ソフト/", "ソフト/ソ.txt=1", "日本語.txt=2", "ｱｲ.txt=3"}, "", 0}},
        NameCase{"trail_byte_only_looked_unsafe", 932, {Entry("\x83\x5c" "CON.txt", "1"), Entry("\x83\x5c..", "2")},
                 {{"ソCON.txt=1", "ソ..=2"}, "", 0},
                 // A part that ends in a dot is refused on Windows, once decoded.
                 Outcome{{"ソCON.txt=1"}, "error unsafe entry name ソ.., skipped\n", -1}},
        NameCase{"undecodable_cp932", 932, {Entry("bad\x81/x.txt", "1"), Entry("end\x83", "2")},
                 {{"bad\uFFFD/", "bad\uFFFD/x.txt=1", "end\uFFFD=2"}, "", 0}},
        // UTF-8 without the flag: Info-ZIP zip on Unix, macOS' archiver, old Java "made by DOS".
        NameCase{"unflagged_utf8_from_unix", 0,
                 {Entry("na\xc3\xafve/r\xc3\xa9sum\xc3\xa9.txt", "1", kMadeByUnix, 0, kUnixExtra)},
                 {{"naïve/", "naïve/résumé.txt=1"}, "", 0}},
        NameCase{"unflagged_utf8_from_dos", 0, {Entry("\xe6\x97\xa5\xe6\x9c\xac.txt", "1", kMadeByDos)},
                 {{"日本.txt=1"}, "", 0}},
        NameCase{"flagged_utf8", 0, {Entry("\xc3\x9c" "ber/\xe6\x97\xa5.txt", "1", kMadeByUnix, kUtf8Flag | 0x2)},
                 {{"Über/", "Über/日.txt=1"}, "", 0}},
        // The Unicode Path field beside a legacy or "?"-filled name (Info-ZIP
        // zip on Windows, WinRAR).
        NameCase{"unicode_path_beside_question_marks", 0, {Entry("??.txt", "1", kMadeByDos, 0, FieldFor("??.txt", "日本.txt"))},
                 {{"日本.txt=1"}, "", 0}},
        NameCase{"unicode_path_beside_an_oem_name", 0,
                 {Entry("caf\x82 ?.txt", "1", kMadeByDos, 0, FieldFor("caf\x82 ?.txt", "café €.txt"))},
                 {{"café €.txt=1"}, "", 0}},
        NameCase{"unicode_path_with_a_stale_crc", 0,
                 {Entry("??.txt", "1", kMadeByDos, 0, UnicodePathField(Crc32("?.txt"), "日本.txt")),
                  Entry("ok.txt", "2")},
                 {{"??.txt=1", "ok.txt=2"}, "", 0},
                 // '?' cannot stand in a Windows file name.
                 Outcome{{"ok.txt=2"}, "error opening <dest>??.txt\n", -1}},
        NameCase{"unicode_path_of_another_version", 0,
                 {Entry("x.txt", "1", kMadeByDos, 0, UnicodePathField(Crc32("x.txt"), "日本.txt", 2))},
                 {{"x.txt=1"}, "", 0}},
        NameCase{"unicode_path_running_past_its_field", 0,
                 {Entry("x.txt", "1", kMadeByDos, 0, FieldFor("x.txt", "日本.txt").substr(0, 12))},
                 {{"x.txt=1"}, "", 0}},
        // The unsafe-name rule and every line see the decoded name.
        NameCase{"unsafe_only_once_decoded", 0,
                 {Entry("x.txt", "evil", kMadeByDos, 0, FieldFor("x.txt", "../evil.txt")), Entry("after.txt", "1")},
                 {{"after.txt=1"}, "error unsafe entry name ../evil.txt, skipped\n", -1}},
        NameCase{"unsafe_line_in_utf8", 437, {Entry("../caf\x82.txt", "evil"), Entry("nul\x82\0../x"s, "evil")},
                 {{}, "error unsafe entry name ../café.txt, skipped\nerror unsafe entry name nulé\\x00../x, skipped\n", -1}},
        NameCase{"open_failure_line_in_utf8", 437, {Entry("caf\x82.txt/", ""), Entry("caf\x82.txt", "1")},
                 {{"café.txt/"}, "error conflicting entry café.txt, skipped\n", -1}},
        // PowerShell 5.1's Compress-Archive and .NET Framework's ZipFile before
        // 4.6.1: '\\' separators, host 0. Natively such a '\\' becomes '/'; from a
        // Unix host it stays a character of the file name (Windows separates
        // there all the same).
        NameCase{"backslash_separators_by_host", 0,
                 {Entry("docs\\guide\\", ""), Entry("docs\\guide\\intro.txt", "1"), Entry("dir\\sub\\file.txt", "2"),
                  Entry("a/b\\c.txt", "3"), Entry("ntfs\\x.txt", "4", 0x0B14), Entry("vfat\\x.txt", "5", 0x0E14),
                  Entry("unix\\name.txt", "6", kMadeByUnix)},
                 {{"a/", "a/b/", "a/b/c.txt=3", "dir/", "dir/sub/", "dir/sub/file.txt=2", "docs/", "docs/guide/",
                   "docs/guide/intro.txt=1", "ntfs/", "ntfs/x.txt=4", "unix\\name.txt=6", "vfat/", "vfat/x.txt=5"},
                  "", 0},
                 Outcome{{"a/", "a/b/", "a/b/c.txt=3", "dir/", "dir/sub/", "dir/sub/file.txt=2", "docs/", "docs/guide/",
                          "docs/guide/intro.txt=1", "ntfs/", "ntfs/x.txt=4", "unix/", "unix/name.txt=6", "vfat/",
                          "vfat/x.txt=5"},
                         "", 0}},
        // Lines name the path with the separators it was opened by.
        NameCase{"backslash_in_a_failure_line", 0, {Entry("x\\y.txt/", ""), Entry("x\\y.txt", "1")},
                 {{"x/", "x/y.txt/"}, "error conflicting entry x/y.txt, skipped\n", -1},
                 Outcome{{"x/", "x/y.txt/"}, "error conflicting entry x\\y.txt, skipped\n", -1}}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// The converter itself, on the code page in use.
struct LegacyCase {
  const char* label;
  unsigned codePage;
  std::string bytes;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const LegacyCase& c) { return os << c.label; }

class LegacyNameTest : public testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyNameTest, DecodesThroughThePlatformsConverter) {
  const LegacyCase& c = GetParam();
  if (c.codePage != LegacyCodePage()) GTEST_SKIP() << "for code page " << c.codePage;
  EXPECT_EQ(zrvarn::platform::LegacyNameToUtf8(c.bytes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, LegacyNameTest,
    testing::Values(LegacyCase{"cp437_ascii_and_controls", 437, "a\x01\x7f/b\\c"s, "a\x01\x7f/b\\c"},
                    LegacyCase{"cp437_nul_stays", 437, "\x82\0\x82"s, "é\0é"s},
                    LegacyCase{"cp437_upper_half", 437, ByteRange(0x80, 0xFF), kCp437Upper1 + kCp437Upper2},
                    LegacyCase{"cp437_empty", 437, "", ""},
                    LegacyCase{"cp932_double_bytes", 932, "\x83\x5c\x83\x74\x83\x67", "ソフト"},
                    LegacyCase{"cp932_single_bytes", 932, "a\\\xb1", "a\\ｱ"},
                    LegacyCase{"cp932_nul_stays", 932, "\x83\x5c\0\x83\x5c"s, "ソ\0ソ"s},
                    LegacyCase{"cp932_bad_trail_byte", 932, "\x81/x", "\uFFFD/x"},
                    LegacyCase{"cp932_lead_byte_at_the_end", 932, "x\x83", "x\uFFFD"}),
    [](const testing::TestParamInfo<LegacyCase>& info) { return std::string(info.param.label); });

// The Windows suite runs this program once more with a locale that makes the
// OEM code page 932, and says so here: a locale that does not take effect
// must fail, not skip every case it was run for.
TEST(LegacyCodePageTest, IsTheOneThisRunWasStartedFor) {
  const char* wanted = std::getenv("ZRVARN_EXPECT_OEM_CODE_PAGE");
  if (wanted == nullptr || *wanted == '\0') GTEST_SKIP() << "no code page asked for";
  EXPECT_EQ(LegacyCodePage(), static_cast<unsigned>(std::strtoul(wanted, nullptr, 10)))
      << "the locale did not take effect (is it generated? see scripts/test-stages/20-windows.sh)";
}

}  // namespace
