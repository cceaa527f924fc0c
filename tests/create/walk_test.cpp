// walk_test.cpp -- which files of a tree become entries, under which names, in which order.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.h"
#include "archive_file.h"
#include "create_fixtures.h"
#include "handles.h"
#include "src/create/create.h"
#include "test_support.h"
#include "zip_reader.h"

namespace {

namespace fs = std::filesystem;
using zrvarn::ArchiveBuilder;
using zrvarn::test::CaptureStdout;
using zrvarn::test::MakeTree;
using zrvarn::test::ReadFile;
using zrvarn::test::ReadZipLayout;
using zrvarn::test::TempDir;
using zrvarn::test::TreeFile;

std::vector<std::string> EntryNames(const std::string& archivePath) {
  const auto layout = ReadZipLayout(ReadFile(archivePath));
  EXPECT_EQ(layout.error, "");
  std::vector<std::string> names;
  for (const auto& central : layout.central) names.push_back(central.name);
  return names;
}

struct WalkCase {
  const char* label;
  std::vector<std::string> files;     // made in the tree (content: the path)
  std::vector<std::string> dirs;      // empty directories made in the tree
  bool epub;
  std::vector<std::string> entries;   // the archive's entries, in order
};

std::ostream& operator<<(std::ostream& os, const WalkCase& c) { return os << c.label; }

class WalkNames : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkNames, EntriesAreTheFilesInListingOrderUnderTheirRelativePaths) {
  const WalkCase& c = GetParam();
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  for (const auto& file : c.files) zrvarn::test::WriteFile(dir.path() / "src" / zrvarn::test::U8Path(file), file);
  for (const auto& sub : c.dirs) fs::create_directories(dir.path() / "src" / sub);
  const std::string target = dir / "out.zip";
  const std::string src = dir / "src";
  const int result = c.epub ? ArchiveBuilder().CreateEpub(src.c_str(), target.c_str())
                            : ArchiveBuilder().CreateZip(src.c_str(), target.c_str());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(EntryNames(target), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, WalkNames,
    testing::Values(
        WalkCase{"top_file_bare_name", {"only.txt"}, {}, false, {"only.txt"}},
        WalkCase{"nested_path", {"a/b/c.txt"}, {}, false, {"a/b/c.txt"}},
        WalkCase{"subtree_where_it_is_met", {"a/x", "b"}, {}, false, {"a/x", "b"}},
        WalkCase{"listing_order_ignores_case", {"b.txt", "A.txt", "C/x", "a/y"}, {}, false, {"a/y", "A.txt", "b.txt", "C/x"}},
        WalkCase{"empty_dirs_leave_no_entry", {"keep/file"}, {"keep/empty", "none/deeper"}, false, {"keep/file"}},
        WalkCase{"dot_files_are_packed", {".hidden", ".dir/.x", "v"}, {}, false, {".dir/.x", ".hidden", "v"}},
        WalkCase{"zip_keeps_every_mimetype", {"mimetype", "sub/mimetype"}, {}, false, {"mimetype", "sub/mimetype"}},
        WalkCase{"epub_leaves_out_only_the_top_mimetype",
                 {"mimetype", "sub/mimetype", "Mimetype.txt", "mimetype.bak", "mimetype2"}, {}, true,
                 {"mimetype", "mimetype.bak", "Mimetype.txt", "mimetype2", "sub/mimetype"}},
        WalkCase{"epub_walks_a_directory_named_mimetype_below_the_top", {"mimetype", "d/mimetype/x"}, {}, true,
                 {"mimetype", "d/mimetype/x"}}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.label); });

TEST(Walk, TrailingSeparatorOnTheSourceGivesTheSameNames) {
  TempDir dir;
  MakeTree(dir.path() / "src", {{"a/b.txt", "b"}, {"c.txt", "c"}});
  const std::string src = dir / "src";
  const std::string withSlash = src + "/";
  const std::string plain = dir / "plain.zip";
  const std::string slashed = dir / "slashed.zip";
  ASSERT_EQ(ArchiveBuilder().CreateZip(src.c_str(), plain.c_str()), 0);
  ASSERT_EQ(ArchiveBuilder().CreateZip(withSlash.c_str(), slashed.c_str()), 0);
  EXPECT_EQ(EntryNames(plain), (std::vector<std::string>{"a/b.txt", "c.txt"}));
  EXPECT_TRUE(ReadFile(plain) == ReadFile(slashed));
}

// The walker on an archive opened by the test, to reach what the assembly
// never passes: a prefix, a missing directory.
class WalkerDirect : public testing::Test {
 protected:
  void Open() {
    definition_ = zrvarn::ArchiveFileDefinition();
    writer_ = zrvarn::ZipWriter(zipOpen2_64(path_.c_str(), APPEND_STATUS_CREATE, nullptr, &definition_));
    ASSERT_TRUE(writer_);
    target_.handle = writer_.get();
  }
  std::vector<std::string> Close() {
    EXPECT_EQ(writer_.Close(), ZIP_OK);
    return EntryNames(path_);
  }
  TempDir dir_;
  std::string path_ = dir_ / "direct.zip";
  zlib_filefunc64_def definition_;
  zrvarn::ZipWriter writer_;
  zrvarn::ArchiveTarget target_;
};

TEST_F(WalkerDirect, PrefixGoesBeforeEveryName) {
  MakeTree(dir_.path() / "src", {{"a/b", "1"}, {"c", "2"}});
  Open();
  EXPECT_EQ(ArchiveBuilder().AddTree(target_, (dir_ / "src").c_str(), u"pre/fix", nullptr), 0);
  EXPECT_EQ(target_.entries, 2u);
  EXPECT_EQ(Close(), (std::vector<std::string>{"pre/fix/a/b", "pre/fix/c"}));
}

TEST_F(WalkerDirect, MissingDirectoryFailsAndWritesNothing) {
  Open();
  EXPECT_EQ(ArchiveBuilder().AddTree(target_, (dir_ / "nowhere").c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(Close(), std::vector<std::string>{});
}

TEST_F(WalkerDirect, RegularFileAsTheDirectoryFailsAndWritesNothing) {
  zrvarn::test::WriteFile(dir_ / "file", "not a directory");
  Open();
  EXPECT_EQ(ArchiveBuilder().AddTree(target_, (dir_ / "file").c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(Close(), std::vector<std::string>{});
}

// A file that cannot be opened (a dangling link) stops the walk after its
// empty entry; what came before is whole, nothing follows; nothing printed.
TEST_F(WalkerDirect, UnopenableFileStopsTheWalkAfterItsEmptyEntry) {
  MakeTree(dir_.path() / "src", {{"a.txt", "first"}, {"c.txt", "never"}});
  std::error_code error;
  fs::create_symlink(dir_.path() / "missing", dir_.path() / "src" / "b.txt", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  Open();
  int result = 0;
  EXPECT_EQ(CaptureStdout([&] { result = ArchiveBuilder().AddTree(target_, (dir_ / "src").c_str(), nullptr, nullptr); }),
            "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Close(), (std::vector<std::string>{"a.txt", "b.txt"}));
  const auto view = zrvarn::test::ReadWithUnzipApi(path_);
  ASSERT_EQ(view.entries.size(), 2u);
  EXPECT_EQ(view.entries[0].second, "first");
  EXPECT_EQ(view.entries[1].second, "");
}

// /proc/self/mem opens but fails to read at offset 0: a read error mid-walk.
TEST_F(WalkerDirect, ReadErrorStopsTheWalkSilently) {
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem to fail a read";
  MakeTree(dir_.path() / "src", {{"a.txt", "first"}, {"c.txt", "never"}});
  fs::create_symlink("/proc/self/mem", dir_.path() / "src" / "b.bin");
  Open();
  int result = 0;
  EXPECT_EQ(CaptureStdout([&] { result = ArchiveBuilder().AddTree(target_, (dir_ / "src").c_str(), nullptr, nullptr); }),
            "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Close(), (std::vector<std::string>{"a.txt", "b.bin"}));
}

}  // namespace
