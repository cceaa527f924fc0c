// entry_names_test.cpp -- the pure rules from entry name to output path, and the names refused.
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/extract/names/entry_names.h"

namespace {

namespace names = zrvarn::entry_names;
using namespace std::string_literals;

struct UnsafeCase {
  std::string name;
  bool unsafe;         // with the common rules
  bool unsafeWindows;  // with the Windows rules as well
};

std::ostream& operator<<(std::ostream& os, const UnsafeCase& c) {
  os << '"';
  for (char ch : c.name) {
    if (ch == '\0') {
      os << "\\0";
    } else {
      os << ch;
    }
  }
  return os << "\" unsafe " << c.unsafe << " on Windows " << c.unsafeWindows;
}

class UnsafeNameTest : public testing::TestWithParam<UnsafeCase> {};

TEST_P(UnsafeNameTest, RefusesWhatCouldLeaveTheDestination) {
  const UnsafeCase& c = GetParam();
  EXPECT_EQ(names::IsUnsafe(c.name, false), c.unsafe);
  EXPECT_EQ(names::IsUnsafe(c.name, true), c.unsafeWindows);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeNameTest,
    testing::Values(
        // Plain names stay.
        UnsafeCase{"a.txt", false, false}, UnsafeCase{"a/b/c.txt", false, false},
        UnsafeCase{"dir\\file.txt", false, false}, UnsafeCase{"a/", false, false},
        UnsafeCase{"./a.txt", false, false}, UnsafeCase{"a/./b", false, false}, UnsafeCase{"a//b", false, false},
        // No name at all: nothing can be written under it.
        UnsafeCase{"", true, true},
        // Dots that are no ".." part.
        UnsafeCase{"..a", false, false}, UnsafeCase{"a/..b/c", false, false}, UnsafeCase{"....txt", false, false},
        UnsafeCase{" a. b", false, false},
        // Climbing out, with either separator, anywhere.
        UnsafeCase{"..", true, true}, UnsafeCase{"../x", true, true}, UnsafeCase{"a/../../x", true, true},
        UnsafeCase{"a/..", true, true}, UnsafeCase{"a\\..\\..\\x", true, true}, UnsafeCase{"a/..\\x", true, true},
        UnsafeCase{"../", true, true}, UnsafeCase{"a//../x", true, true},
        // Rooted names and drives.
        UnsafeCase{"/abs/x", true, true}, UnsafeCase{"\\x", true, true}, UnsafeCase{"//server/share", true, true},
        UnsafeCase{"C:x", true, true}, UnsafeCase{"C:\\x", true, true}, UnsafeCase{"z:/x", true, true},
        // A NUL hides the rest of the name from every C string.
        UnsafeCase{"a\0../../x"s, true, true}, UnsafeCase{"a\0b"s, true, true},
        // Only Windows gives these a meaning of their own.
        UnsafeCase{"1:x", false, true}, UnsafeCase{"ab:c", false, true}, UnsafeCase{"dir/file.txt:stream", false, true},
        UnsafeCase{"CON", false, true}, UnsafeCase{"con.txt", false, true}, UnsafeCase{"dir/Nul.tar.gz", false, true},
        UnsafeCase{"aux/x", false, true}, UnsafeCase{"PRN ", false, true}, UnsafeCase{"COM1", false, true},
        UnsafeCase{"lpt9.log", false, true}, UnsafeCase{"a\\com3\\b", false, true},
        // The console, and ports numbered with a superscript digit (U+00B9, U+00B2, U+00B3).
        UnsafeCase{"CONIN$", false, true}, UnsafeCase{"conout$", false, true}, UnsafeCase{"dir/Conin$.txt", false, true},
        UnsafeCase{"CONOUT$ .log", false, true}, UnsafeCase{"COM\xC2\xB9", false, true},
        UnsafeCase{"com\xC2\xB2.txt", false, true}, UnsafeCase{"LPT\xC2\xB3/x", false, true},
        UnsafeCase{"a\\lpt\xC2\xB9 .log", false, true},
        // Parts that end in a dot or a blank, which Windows drops on one road to the file and keeps on another.
        UnsafeCase{"... ", false, true}, UnsafeCase{"...", false, true}, UnsafeCase{".. /x", false, true},
        UnsafeCase{"a/. ./b", false, true}, UnsafeCase{". ", false, true}, UnsafeCase{"dir /f", false, true},
        UnsafeCase{"dir./f", false, true}, UnsafeCase{"a.", false, true}, UnsafeCase{"a..", false, true},
        UnsafeCase{"name ", false, true}, UnsafeCase{"dir \\f", false, true}, UnsafeCase{"d/sub./", false, true},
        UnsafeCase{"x\t ", false, true},
        // Close to reserved, but ordinary names.
        UnsafeCase{"CONSOLE", false, false}, UnsafeCase{"COM0", false, false}, UnsafeCase{"LPT10", false, false},
        UnsafeCase{"LPT0.txt", false, false}, UnsafeCase{"xcon", false, false}, UnsafeCase{"NULL.txt", false, false},
        UnsafeCase{"CONIN", false, false}, UnsafeCase{"CONOUT$x", false, false}, UnsafeCase{"CON$", false, false},
        UnsafeCase{"COM\xC2\xB9x", false, false}, UnsafeCase{"COM\xC2\xB4", false, false},
        UnsafeCase{"LPT\xC2\xB0", false, false}, UnsafeCase{"COM\xE2\x81\xB4", false, false},
        UnsafeCase{"COM\xC2\xB9\xC2\xB9", false, false}));

struct PathCase {
  std::string name;
  size_t nameWithoutPath;  // where only '/' separates (POSIX)
  size_t nameWithoutPathWindows;
};

std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << '"' << c.name << '"'; }

class NameWithoutPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(NameWithoutPathTest, StartsAfterTheLastSeparatorOfThePlatform) {
  const PathCase& c = GetParam();
  EXPECT_EQ(names::NameWithoutPathOffset(c.name, false), c.nameWithoutPath);
  EXPECT_EQ(names::HasDirectoryPart(c.name, false), c.nameWithoutPath != 0);
  EXPECT_EQ(names::NameWithoutPathOffset(c.name, true), c.nameWithoutPathWindows);
  EXPECT_EQ(names::HasDirectoryPart(c.name, true), c.nameWithoutPathWindows != 0);
}

INSTANTIATE_TEST_SUITE_P(Names, NameWithoutPathTest,
                         testing::Values(PathCase{"file.txt", 0, 0}, PathCase{"a/b.txt", 2, 2},
                                         PathCase{"dir\\file.txt", 0, 4}, PathCase{"a/b\\c", 2, 4},
                                         PathCase{"a\\b/c", 4, 4}, PathCase{"dir/", 4, 4},
                                         PathCase{"dir\\", 0, 4}, PathCase{"", 0, 0}));

struct OutputNameCase {
  std::string stored;
  unsigned host;       // "version made by", high byte
  std::string output;  // where only '/' separates (POSIX); Windows keeps the stored name
};

std::ostream& operator<<(std::ostream& os, const OutputNameCase& c) {
  return os << '"' << c.stored << "\" from host " << c.host;
}

class OutputNameTest : public testing::TestWithParam<OutputNameCase> {};

// The hosts whose separator '\\' is (MS-DOS, NTFS, VFAT) have it read as one
// where it is no separator itself; names from any other host keep it.
TEST_P(OutputNameTest, ReadsABackslashAsItsHostWroteIt) {
  const OutputNameCase& c = GetParam();
  EXPECT_EQ(names::OutputName(c.stored, c.host, false), c.output);
  EXPECT_EQ(names::OutputName(c.stored, c.host, true), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, OutputNameTest,
    testing::Values(OutputNameCase{"dir\\sub\\file.txt", 0, "dir/sub/file.txt"},
                    OutputNameCase{"docs\\guide\\", 0, "docs/guide/"}, OutputNameCase{"a/b\\c.txt", 0, "a/b/c.txt"},
                    OutputNameCase{"ntfs\\x", 11, "ntfs/x"}, OutputNameCase{"vfat\\x", 14, "vfat/x"},
                    OutputNameCase{"unix\\x", 3, "unix\\x"}, OutputNameCase{"mac\\x", 19, "mac\\x"},
                    OutputNameCase{"amiga\\x", 1, "amiga\\x"}, OutputNameCase{"hpfs\\x", 6, "hpfs\\x"},
                    OutputNameCase{"plain/x.txt", 0, "plain/x.txt"}, OutputNameCase{"plain/x.txt", 3, "plain/x.txt"}));

struct ParentCase {
  std::string outputPath;
  std::string parent;  // where only '/' separates (POSIX)
  std::string parentWindows;
};

std::ostream& operator<<(std::ostream& os, const ParentCase& c) { return os << '"' << c.outputPath << '"'; }

class ParentPathTest : public testing::TestWithParam<ParentCase> {};

TEST_P(ParentPathTest, CutsAtTheLastSeparatorOfThePlatform) {
  EXPECT_EQ(names::ParentPath(GetParam().outputPath, false), GetParam().parent);
  EXPECT_EQ(names::ParentPath(GetParam().outputPath, true), GetParam().parentWindows);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ParentPathTest,
    testing::Values(ParentCase{"out/x/y/z.txt", "out/x/y", "out/x/y"}, ParentCase{"out/top.txt", "out", "out"},
                    ParentCase{"out\\dir\\file.txt", "", "out\\dir"},
                    // Whichever separator the destination ends in, the name's own count.
                    ParentCase{"out/dir\\sub\\file.txt", "out", "out/dir\\sub"},
                    ParentCase{"out\\a/b\\c.txt", "out\\a", "out\\a/b"},
                    ParentCase{"C:\\out\\a\\b\\c.txt", "", "C:\\out\\a\\b"}, ParentCase{"outa.txt", "", ""},
                    ParentCase{"/top.txt", "", ""}, ParentCase{"a//b", "a/", "a/"}));

struct PrefixCase {
  std::string path;
  std::vector<std::string> prefixes;  // where only '/' separates (POSIX)
  std::vector<std::string> prefixesWindows;
};

std::ostream& operator<<(std::ostream& os, const PrefixCase& c) { return os << '"' << c.path << '"'; }

class DirPathPrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(DirPathPrefixTest, MakesEveryLeadingPartInOrder) {
  EXPECT_EQ(names::DirPathPrefixes(GetParam().path, false), GetParam().prefixes);
  EXPECT_EQ(names::DirPathPrefixes(GetParam().path, true), GetParam().prefixesWindows);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DirPathPrefixTest,
    testing::Values(PrefixCase{"C:\\out\\a\\b", {"C:\\out\\a\\b"}, {"C:", "C:\\out", "C:\\out\\a", "C:\\out\\a\\b"}},
                    PrefixCase{"/tmp/out/x", {"/tmp", "/tmp/out", "/tmp/out/x"}, {"/tmp", "/tmp/out", "/tmp/out/x"}},
                    PrefixCase{"out/x/y", {"out", "out/x", "out/x/y"}, {"out", "out/x", "out/x/y"}},
                    // A destination of either kind before a name of the other.
                    PrefixCase{"out/dir\\sub", {"out", "out/dir\\sub"}, {"out", "out/dir", "out/dir\\sub"}},
                    PrefixCase{"C:\\out\\a/b", {"C:\\out\\a", "C:\\out\\a/b"},
                               {"C:", "C:\\out", "C:\\out\\a", "C:\\out\\a/b"}},
                    // A trailing '/' is made in one call, the walk skipped.
                    PrefixCase{"out/x/y/", {"out/x/y"}, {"out/x/y"}},
                    // A trailing '\\' is not stripped.
                    PrefixCase{"out\\x\\", {"out\\x\\"}, {"out", "out\\x", "out\\x\\"}},
                    PrefixCase{"a", {"a"}, {"a"}}, PrefixCase{"/", {""}, {""}}, PrefixCase{"", {}, {}}));

// Where a link's target leads from the link's directory, or that it is refused (null).
struct LinkTargetRow {
  const char* link;
  std::string target;
  const char* resolved;  // null: refused
  size_t climbed = 0;
};

std::ostream& operator<<(std::ostream& out, const LinkTargetRow& row) { return out << row.link << " -> " << row.target; }

class LinkTargetTest : public testing::TestWithParam<LinkTargetRow> {};

TEST_P(LinkTargetTest, StaysBelowTheDestinationByNamesAlone) {
  const LinkTargetRow& row = GetParam();
  std::string resolved;
  size_t climbed = 99;
  const bool safe = zrvarn::entry_names::ResolveLinkTarget(row.link, row.target, resolved, climbed);
  ASSERT_EQ(safe, row.resolved != nullptr);
  if (!safe) return;
  EXPECT_EQ(resolved, row.resolved);
  EXPECT_EQ(climbed, row.climbed);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkTargetTest,
    testing::Values(LinkTargetRow{"l", "f", "f"}, LinkTargetRow{"d/l", "f", "d/f"},
                    LinkTargetRow{"d/l", "./f/", "d/f"}, LinkTargetRow{"d/e/l", "../../f", "f", 2},
                    LinkTargetRow{"d/l", "..", "", 1}, LinkTargetRow{"d/l", "../d/../x", nullptr},
                    LinkTargetRow{"l", "..", nullptr}, LinkTargetRow{"l", "../x", nullptr},
                    LinkTargetRow{"d/l", "../../x", nullptr}, LinkTargetRow{"l", "a/../../x", nullptr},
                    LinkTargetRow{"l", "a/../x", nullptr}, LinkTargetRow{"l", "/etc", nullptr},
                    LinkTargetRow{"l", "//etc", nullptr}, LinkTargetRow{"l", "", nullptr},
                    LinkTargetRow{"l", "..\\x", nullptr}, LinkTargetRow{"l", "a\\b", nullptr},
                    LinkTargetRow{"l", std::string("a\0b", 3), nullptr}, LinkTargetRow{"l", ".", ""},
                    LinkTargetRow{"a/b/l", "c/d/e", "a/b/c/d/e"}),
    [](const testing::TestParamInfo<LinkTargetRow>& info) {
      // The link and its target in letters, digits and '_': "d_l_to_dotdot_f_3".
      std::string label;
      for (const char c : std::string(info.param.link) + " to " + info.param.target) {
        if (std::isalnum(static_cast<unsigned char>(c))) label += c;
        else label += c == '.' ? "dot" : c == '\\' ? "_bs_" : "_";
      }
      return label + "_" + std::to_string(info.index);
    });

}  // namespace
