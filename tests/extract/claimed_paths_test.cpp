// claimed_paths_test.cpp -- which entries' paths contradict an earlier entry's, name by name, under both rules.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/extract/names/claimed_paths.h"

namespace {

// Each row feeds a list of entry names, in order, to one fresh ClaimedPaths and pairs every name
// with the answer expected at that point, so an answer depends on the names before it.
struct Sequence {
  // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
  const char* label;
  std::vector<std::string> names;  // in central-directory order
  std::vector<bool> claimed;       // what Claim says of each: false for a conflict
  // Last and defaulted, so that rows for the byte-exact rule can leave it out.
  bool windowsRules = false;
};

std::ostream& operator<<(std::ostream& out, const Sequence& row) { return out << row.label; }

class ClaimedPathsTest : public testing::TestWithParam<Sequence> {};

TEST_P(ClaimedPathsTest, RefusesAPathClaimedAsTheOtherKind) {
  const Sequence& row = GetParam();
  zrvarn::ClaimedPaths paths(row.windowsRules);
  // Stops here on a row with lists of unequal length, since the loop indexes claimed by the
  // position in names.
  ASSERT_EQ(row.names.size(), row.claimed.size());
  // A mismatch doesn't end the loop; the later names are still claimed and checked.
  for (size_t i = 0; i < row.names.size(); ++i) EXPECT_EQ(paths.Claim(row.names[i]), row.claimed[i]) << row.names[i];
}

// Parents count as directories: after "x/y/z", both "x/y" and "x" are refused as files. A refused
// name changes nothing: "a" is still accepted after "a/b" and "a/" fail.
INSTANTIATE_TEST_SUITE_P(
    Names, ClaimedPathsTest,
    testing::Values(
        Sequence{"distinct_files_and_directories", {"a.txt", "d/", "d/b.txt", "d/e/", "d/e/f"}, {true, true, true, true, true}},
        Sequence{"duplicates_and_repeated_directories", {"f", "f", "d/", "d/", "d/x"}, {true, true, true, true, true}},
        Sequence{"below_a_file", {"a", "a/b", "a/", "a/b/c", "a"}, {true, false, false, false, true}},
        Sequence{"a_file_where_a_directory_was", {"d/", "d", "x/y/z", "x/y", "x"}, {true, false, true, false, false}},
        Sequence{"empty_and_dot_parts", {"./a", "a//b", "x//", "x/./", "x"}, {true, false, true, true, false}},
        Sequence{"the_destination_itself", {"./", "a", "./"}, {true, true, true}},
        Sequence{"bytes_compared_as_they_are", {"A", "a/b", "d\\e", "d/e"}, {true, true, true, true}},
        Sequence{"windows_folds_ascii_case", {"A", "a/b", "D/", "d"}, {true, false, true, false}, true},
        Sequence{"windows_separates_with_backslash", {"d\\e", "d\\e\\f", "d"}, {true, false, false}, true},
        Sequence{"windows_folds_no_other_letter", {"\xC3\x89", "\xC3\xA9/x"}, {true, true}, true}),
    [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.label); });

}  // namespace
