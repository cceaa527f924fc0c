// write_order_test.cpp -- which entries' files may be written ahead of the walk, name by name.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/extract/pipeline/write_order.h"

namespace {

struct Sequence {
  const char* label;
  std::vector<std::string> names;  // in central-directory order
  std::vector<bool> apart;         // what StandsApart says of each
  bool foldsCase = true;           // the target file system's rule
};

std::ostream& operator<<(std::ostream& out, const Sequence& row) { return out << row.label; }

class WriteOrderTest : public testing::TestWithParam<Sequence> {};

TEST_P(WriteOrderTest, TellsTheNamesNoEarlierOutputCanChange) {
  const Sequence& row = GetParam();
  zrvarn::WriteOrder order(row.foldsCase);
  ASSERT_EQ(row.names.size(), row.apart.size());
  for (size_t i = 0; i < row.names.size(); ++i) EXPECT_EQ(order.StandsApart(row.names[i]), row.apart[i]) << row.names[i];
}

INSTANTIATE_TEST_SUITE_P(
    Names, WriteOrderTest,
    testing::Values(
        Sequence{"distinct_files", {"a.txt", "d/b.txt", "d/c.txt", "e/f/g.txt"}, {true, true, true, true}},
        Sequence{"duplicates", {"dup.txt", "dup.txt", "dup.txt"}, {true, false, false}},
        Sequence{"a_file_a_later_name_needs_as_directory", {"x", "x/y.txt", "x/z/w.txt"}, {true, false, false}},
        Sequence{"a_directory_in_the_way_of_a_later_file", {"d/e.txt", "d"}, {true, false}},
        Sequence{"a_directory_entry_in_the_way_of_a_later_file", {"d/", "d"}, {false, false}},
        Sequence{"files_below_a_directory_entry", {"d/", "d/e.txt", "d\\f.txt"}, {false, true, true}},
        Sequence{"deeper_and_shallower_of_one_path", {"x/y/z", "x/y", "q/r", "q/r/s"}, {true, false, true, false}},
        Sequence{"spellings_that_differ_in_ascii_case", {"Read.ME", "READ.me"}, {true, false}},
        Sequence{"either_separator", {"a\\b.txt", "a/b.txt"}, {true, false}},
        // Spellings the file system may alias: never ahead, nor anything after them.
        Sequence{"a_name_beyond_ascii", {"a.txt", "caf\xC3\xA9.txt", "b.txt"}, {true, false, false}},
        Sequence{"a_short_name", {"PROGRA~1/x.txt", "y.txt"}, {false, false}},
        Sequence{"a_part_ending_in_a_dot", {"dir./x.txt", "dir/x.txt"}, {false, false}},
        Sequence{"an_empty_part", {"a//b.txt", "c.txt"}, {false, false}},
        // A directory is made under its first spelling, by the walk once spelled otherwise.
        Sequence{"directories_that_differ_in_ascii_case", {"Dir/x", "dir/y", "DIR/X", "Dir/z"}, {true, false, false, true}},
        Sequence{"a_directory_entry_then_another_spelling", {"Doc/", "doc/a.txt", "Doc/b.txt"}, {false, false, true}},
        // A file system that keeps names as bytes: other spellings are other files.
        Sequence{"bytes_spellings_that_differ_in_case", {"Read.ME", "READ.me", "Dir/x", "dir/x"}, {true, true, true, true}, false},
        Sequence{"bytes_duplicates_and_dependents", {"x", "x", "x/y", "d/e", "d"}, {true, false, false, true, false}, false},
        Sequence{"bytes_names_beyond_ascii", {"caf\xC3\xA9.txt", "b~1.txt", "dir./x", "b.txt"}, {true, true, true, true}, false},
        Sequence{"bytes_backslash_is_a_name_byte", {"a\\b.txt", "a/b.txt", "a"}, {true, true, false}, false}),
    [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.label); });

}  // namespace
