// tool_test.cpp -- the tool library stand-in: paths, modes, directories, UTF-16 copies.
#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ZR_Tool.h"
#include "test_support.h"

namespace {

using zrvarn::test::TempDir;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

// \xC3 opens a two-byte sequence, but "(" is no continuation byte, so the text is not valid UTF-8.
const char kInvalidUtf8[] = "bad\xC3(name";

TEST(ZRfopen, OpensInTheThreeModes) {
  TempDir dir;
  const std::string path = dir / "f.bin";
  FILE* out = ZRfopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("abc", out);
  std::fclose(out);

  FILE* update = ZRfopen(path.c_str(), "r+b");
  ASSERT_NE(update, nullptr);
  std::fputc('X', update);
  // Closing flushes the buffered byte; the read below goes through a new stream and would not see
  // it otherwise.
  std::fclose(update);

  FILE* in = ZRfopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char buffer[8] = {};
  // Asks for 8 bytes and gets 3, which shows that "r+b" kept the length. The zeros left in the
  // buffer end the string for the comparison below.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 3u);
  std::fclose(in);
  EXPECT_STREQ(buffer, "Xbc");
}

TEST(ZRfopen, RefusesWhatItCannotOpen) {
  TempDir dir;
  WriteFile(dir.path() / "present", "x");
  const std::string present = dir / "present";
  const std::string missing = dir / "missing";
  EXPECT_EQ(ZRfopen(nullptr, "rb"), nullptr);
  EXPECT_EQ(ZRfopen(present.c_str(), nullptr), nullptr);
  EXPECT_EQ(ZRfopen(missing.c_str(), "rb"), nullptr);
  EXPECT_EQ(ZRfopen(missing.c_str(), "r+b"), nullptr);
  EXPECT_EQ(ZRfopen((dir / "no/such/dir/f").c_str(), "wb"), nullptr);
  // The file exists, so a null result can only come from the mode; "rb", "wb" and "r+b" are the
  // ones the tests expect to work.
  for (const char* mode : {"r", "w", "a", "ab", "w+b", ""}) {
    EXPECT_EQ(ZRfopen(present.c_str(), mode), nullptr) << mode;
  }
  EXPECT_EQ(ZRfopen((dir.prefix() + kInvalidUtf8).c_str(), "wb"), nullptr);
  // A refusal must also leave nothing behind, such as a file named by the raw bytes.
  EXPECT_FALSE(fs::exists(dir.path() / fs::path(kInvalidUtf8)));
}

TEST(ZRfopen, OpensNonAsciiNames) {
  TempDir dir;
  const std::string path = dir / "naïve – 日本.txt";
  FILE* out = ZRfopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  // Looks the name up through std::filesystem, independently of the library, so a name written in
  // a wrong encoding would be noticed.
  EXPECT_TRUE(fs::exists(zrvarn::test::U8Path(path)));
}

TEST(ZRIsFileExists, TellsRegularFilesFromDirectoriesAndNothing) {
  TempDir dir;
  WriteFile(dir.path() / "file", "x");
  fs::create_directory(dir.path() / "sub");
  EXPECT_EQ(ZRIsFileExists((dir / "file").c_str()), 1);
  // The directory is where the two functions differ: this one says 0, ZRIsFileOrDirExists below
  // says 1.
  EXPECT_EQ(ZRIsFileExists((dir / "sub").c_str()), 0);
  EXPECT_EQ(ZRIsFileExists((dir / "none").c_str()), 0);
  EXPECT_EQ(ZRIsFileExists(nullptr), 0);
  EXPECT_EQ(ZRIsFileExists(kInvalidUtf8), 0);

  EXPECT_EQ(ZRIsFileOrDirExists((dir / "file").c_str()), 1);
  EXPECT_EQ(ZRIsFileOrDirExists((dir / "sub").c_str()), 1);
  EXPECT_EQ(ZRIsFileOrDirExists((dir / "none").c_str()), 0);
  EXPECT_EQ(ZRIsFileOrDirExists(nullptr), 0);
  EXPECT_EQ(ZRIsFileOrDirExists(kInvalidUtf8), 0);
}

TEST(ZRMkdir, MakesOneDirectoryAndLeavesExistingOnes) {
  TempDir dir;
  const std::string sub = dir / "sub";
  EXPECT_EQ(ZRMkdir(sub.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(zrvarn::test::U8Path(sub)));
  WriteFile(dir.path() / "sub" / "keep.txt", "kept");
  // An existing directory counts as success, and the file inside shows that it was not made anew.
  EXPECT_EQ(ZRMkdir(sub.c_str()), 0);
  EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "sub" / "keep.txt"), "kept");
  EXPECT_EQ(ZRMkdir((dir / "trailing/").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "trailing"));

  EXPECT_EQ(ZRMkdir((dir / "a/b/c").c_str()), -1) << "only one level is made";
  // The failed call must not leave the first level behind.
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  WriteFile(dir.path() / "file", "x");
  // A file in the place of the directory is an error, unlike an existing directory.
  EXPECT_EQ(ZRMkdir((dir / "file").c_str()), -1);
  EXPECT_EQ(ZRMkdir(nullptr), -1);
  EXPECT_EQ(ZRMkdir((dir.prefix() + kInvalidUtf8).c_str()), -1);
}

// One conversion and its outcome; expected is not looked at when ok is false.
struct WideCase {
  const char* name;
  const char* utf8;  // null: a null text
  std::u16string expected;
  bool ok;
};

// GoogleTest prints parameters through this operator, so a failure names the case.
std::ostream& operator<<(std::ostream& os, const WideCase& c) { return os << c.name; }

class Utf82UnicodeTest : public testing::TestWithParam<WideCase> {};

TEST_P(Utf82UnicodeTest, CopiesOrRefuses) {
  const WideCase c = GetParam();
  // A value the function would not return, so the checks show that it writes the counter, with 0
  // on failure.
  int units = -7;
  ZRUtf16Unit* copy = ZRUtf82Unicode(c.utf8, &units);
  if (!c.ok) {
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(units, 0);
    return;
  }
  ASSERT_NE(copy, nullptr);
  // Builds the string up to the terminating zero, so this also relies on the copy being
  // terminated. The count below leaves the terminator out and is in UTF-16 units: the surrogate
  // pair counts as 2.
  EXPECT_EQ(std::u16string(copy), c.expected);
  EXPECT_EQ(units, static_cast<int>(c.expected.size()));
  // The copy belongs to the caller and is released with free.
  std::free(copy);
}

// The refused sequences would decode to something if taken loosely: C0 AF to "/" in two bytes, ED
// A0 80 to the surrogate U+D800, and F4 90 80 80 to U+110000, one past the last code point. The
// case names become part of the test names, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf82UnicodeTest,
    testing::Values(WideCase{"empty", "", u"", true}, WideCase{"ascii", "a/b.txt", u"a/b.txt", true},
                    WideCase{"two_byte", "caf\xC3\xA9", u"caf\u00E9", true},
                    WideCase{"three_byte", "\xE6\x9B\xB8", u"\u66F8", true},
                    WideCase{"surrogate_pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
                    WideCase{"null", nullptr, u"", false}, WideCase{"truncated", "ab\xE6\x9B", u"", false},
                    WideCase{"lone_continuation", "a\x80", u"", false},
                    WideCase{"overlong_slash", "\xC0\xAF", u"", false},
                    WideCase{"encoded_surrogate", "\xED\xA0\x80", u"", false},
                    WideCase{"beyond_unicode", "\xF4\x90\x80\x80", u"", false}),
    [](const testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

TEST(ZRUtf82Unicode, AcceptsANullCounter) {
  ZRUtf16Unit* copy = ZRUtf82Unicode("x", nullptr);
  ASSERT_NE(copy, nullptr);
  std::free(copy);
}

}  // namespace
