// walk_test.cpp -- which files of a tree become entries, under which names, in which order.
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "src/boundary/archive_builder.h"
#include "src/boundary/archive_extractor.h"
#include "create_fixtures.h"
#include "direct_archive.h"
#include "src/platform/platform.h"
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
  return zrvarn::test::EntryNames(layout);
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

struct LinkCase {
  const char* label;
  // link below src -> its target, relative to the link ("" for the absolute path of src)
  std::vector<std::pair<std::string, std::string>> links;
  std::vector<std::string> entries;                        // the archive's entries, in order
};

std::ostream& operator<<(std::ostream& os, const LinkCase& c) { return os << c.label; }

class WalkLinks : public testing::TestWithParam<LinkCase> {};

// A link that leads back to a directory on the walk's own way down (the top
// included) is passed over without a word or a failure; any other link to a
// directory is walked like the directory it leads to.
TEST_P(WalkLinks, LinksBackToAnAncestorArePassedOverAndOthersFollowed) {
  const LinkCase& c = GetParam();
  TempDir dir;
  MakeTree(dir.path() / "src", {{"a/b/deep.txt", "deep"}, {"b/side.txt", "side"}, {"top.txt", "top"}});
  for (const auto& link : c.links) {
    const std::string linkTarget = link.second.empty() ? dir / "src" : link.second;
    if (!zrvarn::test::MakeDirectoryLink(dir.path() / "src" / zrvarn::test::U8Path(link.first), linkTarget)) {
      GTEST_SKIP() << "no links to directories can be made here";
    }
  }
  const std::string src = dir / "src";
  const std::string target = dir / "out.zip";
  int result = 99;
  const std::string printed = CaptureStdout([&] { result = ArchiveBuilder().CreateZip(src.c_str(), target.c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(EntryNames(target), c.entries);
}

const std::vector<std::string> kTreeWithoutLinks = {"a/b/deep.txt", "b/side.txt", "top.txt"};

INSTANTIATE_TEST_SUITE_P(
    Links, WalkLinks,
    testing::Values(LinkCase{"to_itself", {{"loop", "."}}, kTreeWithoutLinks},
                    LinkCase{"to_its_parent", {{"a/up", ".."}}, kTreeWithoutLinks},
                    LinkCase{"to_its_grandparent", {{"a/b/top", "../.."}}, kTreeWithoutLinks},
                    LinkCase{"to_the_top_by_its_absolute_path", {{"b/again", ""}}, kTreeWithoutLinks},
                    LinkCase{"to_a_sibling_is_followed", {{"a/sib", "../b"}},
                             {"a/b/deep.txt", "a/sib/side.txt", "b/side.txt", "top.txt"}},
                    // The loop is met twice, through the followed link and directly.
                    LinkCase{"back_from_inside_a_followed_link", {{"a/sib", "../b"}, {"b/back", ".."}},
                             {"a/b/deep.txt", "a/sib/side.txt", "b/side.txt", "top.txt"}},
                    // Above the top: its folder is walked once, the top not again
                    // and the archive being written not at all.
                    LinkCase{"above_the_top", {{"b/outer", "../.."}}, kTreeWithoutLinks}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

// A '\\' is a character of a POSIX file name, and the entry keeps it; the
// archive says MS-DOS, so extraction reads it as a separator, natively as on
// Windows.
TEST(Walk, ABackslashInAFileNameIsKeptInTheEntryAndSeparatesOnExtraction) {
  if (zrvarn::platform::kWindowsPathRules) GTEST_SKIP() << "no file name holds '\\' here";
  TempDir dir;
  MakeTree(dir.path() / "src", {{"a\\b.txt", "ab"}});
  const std::string src = dir / "src";
  const std::string target = dir / "out.zip";
  ASSERT_EQ(ArchiveBuilder().CreateZip(src.c_str(), target.c_str()), 0);
  EXPECT_EQ(EntryNames(target), (std::vector<std::string>{"a\\b.txt"}));
  const std::string dest = dir / "dest/";
  ASSERT_EQ(zrvarn::ArchiveExtractor().Extract(target.c_str(), dest.c_str()), 0);
  EXPECT_EQ(zrvarn::test::ListTree(dir.path() / "dest"), (std::vector<std::string>{"a/", "a/b.txt"}));
}

#ifndef _WIN32
// Below the directory open at fd: a chain of directories named part, as many
// as levels, made and later removed through descriptors alone, since no
// path call reaches the deepest of them.
void MakeChain(int fd, const std::string& part, int levels) {
  if (levels == 0) return;
  ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
  const int next = openat(fd, part.c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(next, 0);
  MakeChain(next, part, levels - 1);
  close(next);
}

void RemoveChain(int fd, const std::string& part) {
  const int next = openat(fd, part.c_str(), O_DIRECTORY | O_RDONLY);
  if (next < 0) return;
  RemoveChain(next, part);
  close(next);
  unlinkat(fd, part.c_str(), AT_REMOVEDIR);
}

// A directory too deep to be listed (its path reaches PATH_MAX) stops the
// walk there, without a line: the files before it in walk order are packed
// whole, none after it (in its own directory or later ones), and the call
// fails. The walk runs ahead of the writes on its own thread when there are
// several: its failure must still come after every entry handed in before.
TEST(Walk, ADirectoryTooDeepToListStopsTheWalkAfterTheFilesBeforeIt) {
  TempDir dir;
  MakeTree(dir.path() / "src", {{"a/first.txt", "first"}, {"b/0.txt", "zero"}, {"b/x.txt", "x"}, {"c/last.txt", "last"}});
  const std::string part(200, 'd');
  const std::string b = dir / "src/b";
  const int fd = open(b.c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(fd, 0);
  MakeChain(fd, part, static_cast<int>((PATH_MAX - b.size()) / (part.size() + 1) + 1));
  const std::string target = dir / "out.zip";
  int result = 0;
  const std::string printed = CaptureStdout([&] { result = ArchiveBuilder().CreateZip((dir / "src").c_str(), target.c_str()); });
  RemoveChain(fd, part);
  close(fd);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(EntryNames(target), (std::vector<std::string>{"a/first.txt", "b/0.txt"}));
  const auto view = zrvarn::test::ReadWithUnzipApi(target);
  ASSERT_EQ(view.entries.size(), 2u);
  EXPECT_EQ(view.entries[0].second, "first");
  EXPECT_EQ(view.entries[1].second, "zero");
}
#endif

// The walker on an archive opened by the test, to reach what the assembly
// never passes: a prefix, a missing directory.
using WalkerDirect = zrvarn::test::DirectArchive;

TEST_F(WalkerDirect, PrefixGoesBeforeEveryName) {
  MakeTree(dir_.path() / "src", {{"a/b", "1"}, {"c", "2"}});
  EXPECT_EQ(ArchiveBuilder().AddTree(target_, (dir_ / "src").c_str(), u"pre/fix", nullptr), 0);
  EXPECT_EQ(target_.entries, 2u);
  EXPECT_EQ(EntryNames(Finish()), (std::vector<std::string>{"pre/fix/a/b", "pre/fix/c"}));
}

TEST_F(WalkerDirect, MissingDirectoryFailsAndWritesNothing) {
  EXPECT_EQ(ArchiveBuilder().AddTree(target_, (dir_ / "nowhere").c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(EntryNames(Finish()), std::vector<std::string>{});
}

TEST_F(WalkerDirect, RegularFileAsTheDirectoryFailsAndWritesNothing) {
  zrvarn::test::WriteFile(dir_ / "file", "not a directory");
  EXPECT_EQ(ArchiveBuilder().AddTree(target_, (dir_ / "file").c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(EntryNames(Finish()), std::vector<std::string>{});
}

// A file that fails stops the walk silently after its entry: what came before
// is whole and nothing follows, at one thread and with workers reading ahead.
// Anything that is no regular file (a FIFO that no one writes, a socket, a
// device that never ends) is such a file: it is never read, so nothing waits.
enum class BadFile { kLink, kFifo, kLinkToAFifo, kSocket };

struct BadFileCase {
  const char* label;
  BadFile kind;
  const char* linkTo;   // for a link: what b.bin leads to; null: a path that does not exist
  const char* content;  // what b.bin's entry holds
};

std::ostream& operator<<(std::ostream& os, const BadFileCase& c) { return os << c.label; }

class WalkerStops : public zrvarn::test::DirectArchive,
                    public testing::WithParamInterface<std::tuple<BadFileCase, const char*>> {
 protected:
  void TearDown() override { zrvarn::test::SetThreads(nullptr); }
};

// Makes what c asks for at path; an empty text when it was made, else why it cannot be here.
std::string MakeBadFile(const BadFileCase& c, const fs::path& path, const fs::path& scratch) {
  std::error_code error;
  switch (c.kind) {
    case BadFile::kLink: {
      const fs::path linkTo = c.linkTo ? fs::path(c.linkTo) : scratch / "missing";
      if (c.linkTo && !fs::exists(linkTo)) return std::string("no ") + c.linkTo + " here";
      fs::create_symlink(linkTo, path, error);
      return error ? "no symbolic links here: " + error.message() : std::string();
    }
#ifndef _WIN32
    case BadFile::kFifo:
      return mkfifo(path.c_str(), 0600) == 0 ? std::string() : "no FIFO can be made here";
    case BadFile::kLinkToAFifo:
      if (mkfifo((scratch / "fifo").c_str(), 0600) != 0) return "no FIFO can be made here";
      fs::create_symlink(scratch / "fifo", path, error);
      return error ? "no symbolic links here: " + error.message() : std::string();
    case BadFile::kSocket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.string().size() >= sizeof address.sun_path) return "the socket's path is too long";
      std::strcpy(address.sun_path, path.c_str());
      const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
      const bool bound = listening >= 0 && bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      if (listening >= 0) close(listening);
      return bound ? std::string() : "no socket can be made here";
    }
#endif
    default:
      return "no FIFO or socket here";
  }
}

TEST_P(WalkerStops, AtTheFirstFileThatFails) {
  const auto& [c, threads] = GetParam();
  zrvarn::test::SetThreads(threads);
  MakeTree(dir_.path() / "src", {{"a.txt", "first"}, {"c.txt", "never"}});
  const std::string missing = MakeBadFile(c, dir_.path() / "src" / "b.bin", dir_.path());
  if (!missing.empty()) GTEST_SKIP() << missing;
  int result = 0;
  EXPECT_EQ(CaptureStdout([&] { result = ArchiveBuilder().AddTree(target_, (dir_ / "src").c_str(), nullptr, nullptr); }),
            "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(EntryNames(Finish()), (std::vector<std::string>{"a.txt", "b.bin"}));
  const auto view = zrvarn::test::ReadWithUnzipApi(path_);
  ASSERT_EQ(view.entries.size(), 2u);
  EXPECT_EQ(view.entries[0].second, "first");
  EXPECT_EQ(view.entries[1].second, c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WalkerStops,
    testing::Combine(
        // /proc/self/mem opens but fails to read at offset 0: a read error mid-walk.
        testing::Values(BadFileCase{"unopenable_leaves_an_empty_entry", BadFile::kLink, nullptr, ""},
                        BadFileCase{"read_error_ends_the_entry", BadFile::kLink, "/proc/self/mem", ""},
                        BadFileCase{"fifo_is_not_read", BadFile::kFifo, nullptr, ""},
                        BadFileCase{"link_to_a_fifo_is_not_read", BadFile::kLinkToAFifo, nullptr, ""},
                        BadFileCase{"socket_is_not_read", BadFile::kSocket, nullptr, ""},
                        // Endless, or empty: neither is read.
                        BadFileCase{"link_to_an_endless_device_is_not_read", BadFile::kLink, "/dev/zero", ""},
                        BadFileCase{"link_to_an_empty_device_is_not_read", BadFile::kLink, "/dev/null", ""}),
        testing::Values("1", "4")),
    [](const testing::TestParamInfo<WalkerStops::ParamType>& info) {
      return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param) + "_threads";
    });

}  // namespace
