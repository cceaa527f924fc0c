// unzip_links_test.cpp -- link entries in zrvarn unzip, test, list and -p, at one and at sixteen threads, and against Info-ZIP unzip and bsdtar.
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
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

constexpr uint16_t kUnixMadeBy = (3 << 8) | 30;

// An entry as Info-ZIP zip -y stores a link: a Unix host, mode 0120777, the target as its data.
RawEntry Link(const std::string& name, const std::string& target) {
  RawEntry entry(name, target);
  entry.madeBy = kUnixMadeBy;
  entry.externalAttributes = 0120777u << 16;
  return entry;
}

RawEntry File(const std::string& name, const std::string& data) {
  RawEntry entry(name, data, 8);
  entry.madeBy = kUnixMadeBy;
  entry.externalAttributes = (name.back() == '/' ? 040755u : 0100644u) << 16;
  return entry;
}

// Every entry below root, links not followed: "dir/", "file=content", "link->target".
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    const fs::file_status status = fs::symlink_status(it->path());
    if (fs::is_symlink(status)) {
      tree.push_back(name + "->" + fs::read_symlink(it->path()).generic_string());
    } else if (fs::is_directory(status)) {
      tree.push_back(name + "/");
    } else {
      tree.push_back(name + "=" + ReadFile(it->path()));
    }
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

struct LinkCase {
  const char* label;
  std::vector<RawEntry> entries;  // links.zip
  const char* args;               // after "zrvarn"; the archive is links.zip, the destination out
  int status;
  const char* out;                // standard output
  std::vector<std::string> tree;  // below out
  void (*setup)(const fs::path& out) = nullptr;
};

std::ostream& operator<<(std::ostream& os, const LinkCase& c) { return os << c.label; }

void OldFile(const fs::path& out) { WriteFile(out / "l", "old"); }
void LinkOutside(const fs::path& out) {
  fs::create_directories(out);
  fs::create_directory_symlink("/etc", out / "ext");
}
void LinkToItself(const fs::path& out) {
  fs::create_directories(out);
  fs::create_directory_symlink(".", out / "d");
}

const std::vector<RawEntry> kThrough = {File("sub/", ""),       Link("link", "sub"),     File("link/x.txt", "X"),
                                        File("link/", ""),      File("LINK/y.txt", "Y"), File("link/deep/z", "Z"),
                                        File("sub/after", "A")};

const LinkCase kCases[] = {
    {"safe_links",
     {File("d/", ""), File("d/f", "F"), Link("d/l", "f"), Link("d/up", ".."), Link("top", "d/f"), Link("dir", "d/"),
      Link("dangling", "nowhere")},
     "unzip links.zip -d out", 0, "",
     {"d/", "d/f=F", "d/l->f", "d/up->..", "dangling->nowhere", "dir->d/", "top->d/f"}},
    {"unsafe_targets",
     {Link("up", ".."), Link("abs", "/etc"), Link("a/sneak", "a/../../x"), Link("a/back", "../../x"),
      Link("mid", "a/../x"), Link("empty", ""), Link("bs", "..\\x"), File("ok", "K")},
     "unzip links.zip -d out", 1,
     "error unsafe link up -> .., skipped\n"
     "error unsafe link abs -> /etc, skipped\n"
     "error unsafe link a/sneak -> a/../../x, skipped\n"
     "error unsafe link a/back -> ../../x, skipped\n"
     "error unsafe link mid -> a/../x, skipped\n"
     "error unsafe link empty -> , skipped\n"
     "error unsafe link bs -> ..\\x, skipped\n",
     {"ok=K"}},
    // Nothing is written through a link the archive made, whatever the case of its name.
    {"through_a_link", kThrough, "unzip links.zip -d out", 1,
     "error unsafe entry name link/x.txt, skipped\n"
     "error unsafe entry name link/, skipped\n"
     "error unsafe entry name LINK/y.txt, skipped\n"
     "error unsafe entry name link/deep/z, skipped\n",
     {"link->sub", "sub/", "sub/after=A"}},
    {"test_through_a_link", kThrough, "test links.zip", 1,
     "link/x.txt: unsafe name\nlink/: unsafe name\nLINK/y.txt: unsafe name\nlink/deep/z: unsafe name\n", {}},
    {"test_unsafe_target", {Link("d/ok", "../f"), Link("up", "../x")}, "test links.zip", 1, "up -> ../x: unsafe link\n",
     {}},
    // A link entry replaces what is there as a file entry does, never through it.
    {"over_a_file", {Link("l", "t"), File("t", "T")}, "unzip links.zip -d out", 0, "", {"l->t", "t=T"}, OldFile},
    {"over_a_link_outside", {Link("ext", "t")}, "unzip links.zip -d out", 0, "", {"ext->t"}, LinkOutside},
    {"kept_with_n", {Link("l", "t")}, "unzip -n links.zip -d out", 0, "", {"l=old"}, OldFile},
    {"file_over_link", {Link("l", "t"), File("l", "F")}, "unzip links.zip -d out", 0, "", {"l=F"}},
    {"link_over_link", {Link("l", "a"), Link("l", "b")}, "unzip links.zip -d out", 0, "", {"l->b"}},
    {"over_a_directory", {File("l/", ""), Link("l", "t")}, "unzip links.zip -d out", 1,
     "error conflicting entry l, skipped\n", {"l/"}},
    // The destination's own links: ".." back through one, or a target through one that leads outside.
    // As every refusal for what the destination held, the status tells the destination (4).
    {"dotdot_through_destination_link", {Link("d/l", "../x"), Link("d/m", "y")}, "unzip links.zip -d out", 4,
     "error unsafe link d/l -> ../x, skipped\n", {"d->.", "m->y"}, LinkToItself},
    {"target_through_destination_link", {Link("l", "ext/passwd")}, "unzip links.zip -d out", 4,
     "error unsafe link l -> ext/passwd, skipped\n", {"ext->/etc"}, LinkOutside},
    // Without paths, a target is read from the destination itself.
    {"junk_paths", {Link("a/b/l", "x"), Link("a/up", "../x")}, "unzip -j links.zip -d out", 1,
     "error unsafe link a/up -> ../x, skipped\n", {"l->x"}},
    // To standard output a link's data are its target, as unzip -p prints them.
    {"to_standard_output", {Link("l", "target"), File("f", "F")}, "unzip -p links.zip", 0, "targetF", {}},
};

class UnzipLinks : public testing::TestWithParam<std::tuple<LinkCase, const char*>> {};

TEST_P(UnzipLinks, MakesSafeLinksAndNothingThroughThem) {
  const LinkCase& c = std::get<0>(GetParam());
  const char* threads = std::get<1>(GetParam());
  TempDir dir;
  WriteFile(dir / "links.zip", BuildZip(c.entries).bytes);
  if (c.setup != nullptr) c.setup(dir.path() / "out");
  std::string out;
  // Standard output alone: the tool's words are other tests' matter.
  const int status = zrvarn::test::RunCommand("(cd " + ShellQuote(dir.path().string()) + " && ZR_VARN_THREADS=" +
                                                  threads + " " + ShellQuote(ZRVARN_CLI) + " -q " + c.args + " 2>/dev/null)",
                                              &out);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(Tree(dir.path() / "out"), c.tree);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnzipLinks, testing::Combine(testing::ValuesIn(kCases), testing::Values("1", "16")),
                         [](const testing::TestParamInfo<std::tuple<LinkCase, const char*>>& info) {
                           return std::string(std::get<0>(info.param).label) + "_threads" + std::get<1>(info.param);
                         });

// list -v names a link's kind in the mode column.
TEST(ListLinks, ShowsLinkAsTheMode) {
  TempDir dir;
  WriteFile(dir / "links.zip", BuildZip({Link("l", "target"), File("f", "F")}).bytes);
  std::string out;
  ASSERT_EQ(zrvarn::test::RunCommand(ShellQuote(ZRVARN_CLI) + " list -v " + ShellQuote(dir / "links.zip"), &out), 0);
  EXPECT_NE(out.find("Unix     link  l\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Unix     0644  f\n"), std::string::npos) << out;
}

// The modification time of each link below root, itself, not followed.
std::vector<std::pair<std::string, int64_t>> LinkTimes(const fs::path& root) {
  std::vector<std::pair<std::string, int64_t>> times;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat info;
    if (lstat(it->path().c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      times.emplace_back(it->path().lexically_relative(root).generic_string(), static_cast<int64_t>(info.st_mtime));
    }
  }
  std::sort(times.begin(), times.end());
  return times;
}

// A tree of links packed by Info-ZIP zip -y extracts to the tree that
// Info-ZIP unzip and bsdtar leave, at both thread counts, each link with the
// time bsdtar gives it (unzip leaves links the time they were made); so does
// an archive with an entry below a link, where bsdtar refuses that entry too.
TEST(UnzipLinksAlike, LeavesTheTreeUnzipAndBsdtarLeave) {
  if (!zrvarn::test::HaveTool("zip") || !zrvarn::test::HaveTool("unzip") || !zrvarn::test::HaveTool("bsdtar")) {
    GTEST_SKIP() << "zip, unzip or bsdtar is missing";
  }
  TempDir dir;
  const fs::path src = dir.path() / "src";
  WriteFile(src / "d" / "f.txt", "F");
  WriteFile(src / "d" / "e" / "g.txt", "G");
  fs::create_symlink("f.txt", src / "d" / "l");
  fs::create_symlink("../f.txt", src / "d" / "e" / "up");
  fs::create_directory_symlink("d/e", src / "dir");
  fs::create_symlink("nowhere", src / "dangling");
  // Times the archive keeps, long past, so that a link made now differs.
  ASSERT_EQ(zrvarn::test::RunCommand("cd " + ShellQuote(src.string()) +
                                     " && find . -exec touch -h -d '2001-02-03 04:05:06' {} +"),
            0);
  ASSERT_EQ(zrvarn::test::RunCommand("cd " + ShellQuote(src.string()) + " && zip -qry ../tree.zip ."), 0);
  WriteFile(dir / "through.zip",
            BuildZip({File("sub/ok", "K"), Link("link", "sub"), File("link/x.txt", "X"), File("sub/after", "A")}).bytes);
  for (const char* archive : {"tree.zip", "through.zip"}) {
    const bool whole = std::string(archive) == "tree.zip";
    const std::string zip = ShellQuote(dir / archive);
    const fs::path unzipped = dir.path() / "unzip", tarred = dir.path() / "bsdtar";
    fs::remove_all(unzipped);
    fs::remove_all(tarred);
    fs::create_directories(unzipped);
    fs::create_directories(tarred);
    if (whole) {
      ASSERT_EQ(zrvarn::test::RunCommand("unzip -q " + zip + " -d " + ShellQuote(unzipped.string())), 0);
    }
    zrvarn::test::RunCommand("cd " + ShellQuote(tarred.string()) + " && bsdtar -xf " + zip + " 2>/dev/null");
    const std::vector<std::string> expected = Tree(tarred);
    if (whole) {
      EXPECT_EQ(Tree(unzipped), expected);
    }
    for (const char* threads : {"1", "16"}) {
      const fs::path ours = dir.path() / (std::string("ours") + threads);
      fs::remove_all(ours);
      EXPECT_EQ(zrvarn::test::RunCommand("ZR_VARN_THREADS=" + std::string(threads) + " " + ShellQuote(ZRVARN_CLI) +
                                         " -q unzip " + zip + " -d " + ShellQuote(ours.string()) + " >/dev/null 2>&1"),
                whole ? 0 : 1)
          << archive;
      EXPECT_EQ(Tree(ours), expected) << archive << " at " << threads << " threads";
      if (whole) {
        EXPECT_EQ(LinkTimes(ours), LinkTimes(tarred)) << archive << " at " << threads << " threads";
      }
    }
  }
}

}  // namespace
