// name_pattern_test.cpp -- unzip's wildcards over entry names, and the selection built on them.
#include "cli/name_pattern.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zrvarn::cli::EntrySelection;
using zrvarn::cli::MatchesPattern;

// Rows are brace-initialized in field order, so a row with three values compares with case, and a
// fourth value sets ignoreCase. A row ending in "false, true" thus expects no match even without
// case.
struct PatternCase {
  const char* pattern;
  const char* name;
  bool matches;
  bool ignoreCase = false;  // unzip's -C
};

class NamePattern : public testing::TestWithParam<PatternCase> {};

// The pattern must cover the name from end to end: "a.txt" is refused for "a.txt2", with a byte
// left over, and for "b/a.txt", with a directory in front.
TEST_P(NamePattern, MatchesTheWholeName) {
  const PatternCase& c = GetParam();
  EXPECT_EQ(MatchesPattern(c.pattern, c.name, c.ignoreCase), c.matches)
      << c.pattern << " against " << c.name << (c.ignoreCase ? " without case" : "");
}

// gtest numbers these rows by position, so a row put in the middle renames the tests after it. In
// "[]x].txt" the first ']' is a member of the set, and the second closes it. '*' may take nothing,
// while '?' needs one character.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamePattern,
    testing::Values(PatternCase{"a.txt", "a.txt", true}, PatternCase{"a.txt", "a.txt2", false},
                    PatternCase{"a.txt", "b/a.txt", false},
                    // '*' runs over '/' as unzip's does.
                    PatternCase{"docs/*", "docs/a/b.txt", true}, PatternCase{"docs/*", "docs/", true},
                    PatternCase{"docs/*", "doc/a", false}, PatternCase{"*.tmp", "x/y.tmp", true},
                    PatternCase{"*.tmp", "x/y.tmp.txt", false}, PatternCase{"*", "", true},
                    PatternCase{"a*b*c", "aXbYbZc", true}, PatternCase{"a*b*c", "aXbYbZ", false},
                    PatternCase{"?.txt", "a.txt", true}, PatternCase{"?.txt", ".txt", false},
                    // A character is a whole UTF-8 sequence.
                    PatternCase{"caf?.txt", "caf\xC3\xA9.txt", true},
                    PatternCase{"[a-c].txt", "b.txt", true}, PatternCase{"[a-c].txt", "d.txt", false},
                    PatternCase{"[!a-c].txt", "d.txt", true}, PatternCase{"[^a-c].txt", "a.txt", false},
                    PatternCase{"[]x].txt", "].txt", true}, PatternCase{"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
                    // An unclosed '[' stands for itself; '\' makes a wildcard plain.
                    PatternCase{"[ab", "[ab", true}, PatternCase{"\\*.txt", "*.txt", true},
                    PatternCase{"\\*.txt", "a.txt", false}, PatternCase{"A.TXT", "a.txt", false},
                    // Without case: ASCII letters in either case, in sets and ranges too; other letters as they are.
                    PatternCase{"A.TXT", "a.txt", true, true}, PatternCase{"Docs/*.Txt", "dOCS/x/A.tXT", true, true},
                    PatternCase{"[a-c].txt", "B.txt", true, true}, PatternCase{"[!a-c].txt", "B.txt", false, true},
                    PatternCase{"[B]?", "bx", true, true}, PatternCase{"\\A", "a", true, true},
                    PatternCase{"caf\xC3\x89", "caf\xC3\xA9", false, true}, PatternCase{"a.txt", "b.txt", false, true}));

// Selects() is what records which patterns matched, so Unmatched() is asked only after the names
// have gone through.
TEST(EntrySelection, IncludesThenExcludesAndRemembersPatternsThatMatchedNothing) {
  EntrySelection selection({"docs/*", "none/*", "top.txt"}, {"*.tmp"});
  EXPECT_TRUE(selection.Selects("docs/a.txt"));
  EXPECT_FALSE(selection.Selects("docs/b.tmp"));
  EXPECT_TRUE(selection.Selects("top.txt"));
  EXPECT_FALSE(selection.Selects("other.txt"));
  EXPECT_EQ(selection.Unmatched(), std::vector<std::string>{"none/*"});

  // With no include patterns, a name is selected unless an exclusion matches it.
  EntrySelection excludingOnly({}, {"*.tmp"});
  EXPECT_TRUE(excludingOnly.Selects("a.txt"));
  EXPECT_FALSE(excludingOnly.Selects("a.tmp"));
  EXPECT_TRUE(excludingOnly.Unmatched().empty());

  EntrySelection withoutCase({"DOCS/*"}, {"*.TMP"}, true);
  EXPECT_TRUE(withoutCase.Selects("docs/a.txt"));
  EXPECT_FALSE(withoutCase.Selects("docs/b.tmp"));
  EXPECT_TRUE(withoutCase.Unmatched().empty());
}

}  // namespace
