// entry_names_test.cpp -- the pure rules from entry name to output path, and the names refused.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/extract/entry_names.h"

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
        UnsafeCase{"dir\\file.txt", false, false}, UnsafeCase{"a/", false, false}, UnsafeCase{"", false, false},
        UnsafeCase{"./a.txt", false, false}, UnsafeCase{"a/./b", false, false},
        // Dots that are no ".." part.
        UnsafeCase{"..a", false, false}, UnsafeCase{"a..", false, false}, UnsafeCase{"a/..b/c", false, false},
        UnsafeCase{"....txt", false, false},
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
        UnsafeCase{"lpt9.log", false, true}, UnsafeCase{"a\\com3\\b", false, true}, UnsafeCase{"... ", false, true},
        UnsafeCase{"...", false, true}, UnsafeCase{".. /x", false, true}, UnsafeCase{"a/. ./b", false, true},
        // Close to reserved, but ordinary names.
        UnsafeCase{"CONSOLE", false, false}, UnsafeCase{"COM0", false, false}, UnsafeCase{"LPT10", false, false},
        UnsafeCase{"xcon", false, false}, UnsafeCase{"NULL.txt", false, false}, UnsafeCase{". ", false, false}));

struct PathCase {
  std::string name;
  size_t nameWithoutPath;
  bool hasDirectoryPart;
};

std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << '"' << c.name << '"'; }

class NameWithoutPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(NameWithoutPathTest, StartsAfterTheLastSeparatorOfEitherKind) {
  const PathCase& c = GetParam();
  EXPECT_EQ(names::NameWithoutPathOffset(c.name), c.nameWithoutPath);
  EXPECT_EQ(names::HasDirectoryPart(c.name), c.hasDirectoryPart);
}

INSTANTIATE_TEST_SUITE_P(Names, NameWithoutPathTest,
                         testing::Values(PathCase{"file.txt", 0, false}, PathCase{"a/b.txt", 2, true},
                                         PathCase{"dir\\file.txt", 4, true}, PathCase{"a/b\\c", 4, true},
                                         PathCase{"a\\b/c", 4, true}, PathCase{"dir/", 4, true},
                                         PathCase{"dir\\", 4, true}, PathCase{"", 0, false}));

struct ParentCase {
  std::string outputPath;
  std::string parent;
};

std::ostream& operator<<(std::ostream& os, const ParentCase& c) { return os << '"' << c.outputPath << '"'; }

class ParentPathTest : public testing::TestWithParam<ParentCase> {};

TEST_P(ParentPathTest, CutsAtTheLastSlashAndAtABackslashOnlyWithoutSlashes) {
  EXPECT_EQ(names::ParentPath(GetParam().outputPath), GetParam().parent);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ParentPathTest,
    testing::Values(ParentCase{"out/x/y/z.txt", "out/x/y"}, ParentCase{"out/top.txt", "out"},
                    ParentCase{"out\\dir\\file.txt", "out\\dir"}, ParentCase{"out/dir\\file.txt", "out"},
                    ParentCase{"C:\\out\\a\\b\\c.txt", "C:\\out\\a\\b"}, ParentCase{"outa.txt", ""},
                    ParentCase{"/top.txt", ""}, ParentCase{"a//b", "a/"}));

struct PrefixCase {
  std::string path;
  std::vector<std::string> prefixes;
};

std::ostream& operator<<(std::ostream& os, const PrefixCase& c) { return os << '"' << c.path << '"'; }

class DirPathPrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(DirPathPrefixTest, MakesEveryLeadingPartInOrder) {
  EXPECT_EQ(names::DirPathPrefixes(GetParam().path), GetParam().prefixes);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DirPathPrefixTest,
    testing::Values(PrefixCase{"C:\\out\\a\\b", {"C:", "C:\\out", "C:\\out\\a", "C:\\out\\a\\b"}},
                    PrefixCase{"/tmp/out/x", {"/tmp", "/tmp/out", "/tmp/out/x"}},
                    PrefixCase{"out/x/y", {"out", "out/x", "out/x/y"}},
                    // A trailing '/' is made in one call, the walk skipped.
                    PrefixCase{"out/x/y/", {"out/x/y"}},
                    // A trailing '\' is not stripped.
                    PrefixCase{"out\\x\\", {"out", "out\\x", "out\\x\\"}},
                    PrefixCase{"a", {"a"}}, PrefixCase{"/", {""}}, PrefixCase{"", {}}));

}  // namespace
