// peer_readers_test.cpp -- independent readers accept what we write; epubcheck accepts the bundled sample.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/boundary/archive_builder.h"
#include "create_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using zrvarn::test::PeerReader;
using zrvarn::test::TreeFile;

// Builds small ZIP and EPUB archives and hands them to independent readers, then packs the bundled
// sample book and runs epubcheck on it. PeerCases crosses each reader with each fixture, and the
// parameterized test makes the tree, packs it and compares the reader's view with the fixture's
// own file list. A tool that is not installed skips its test instead of failing it.
constexpr char kMediaType[] = "application/epub+zip";

struct Fixture {
  const char* label;
  bool epub;
  std::vector<TreeFile> files;  // in walk order
};

// The fixtures cover an archive of a single entry, an empty file, nested folders, names beyond
// ASCII and data that hardly compresses. In the last one only the top mimetype is the EPUB's own;
// OEBPS/mimetype must survive as an ordinary entry.
std::vector<Fixture> Fixtures() {
  return {
      {"mimetype_only_epub", true, {{"mimetype", kMediaType}}},
      {"mixed_zip",
       false,
       {{"a/b/c.txt", zrvarn::test::TextBytes(5000, 1)},
        {"caf\xC3\xA9 cr\xC3\xA8me.txt", "accented"},
        {"empty", ""},
        {"full.bin", zrvarn::test::RandomBytes(102400, 2)},
        {"random.bin", zrvarn::test::RandomBytes(300001, 3)},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE6\x9B\xB8.txt", "kanji"}}},
      {"epub_with_a_nested_mimetype",
       true,
       {{"mimetype", kMediaType}, {"META-INF/container.xml", "<container/>"}, {"OEBPS/mimetype", "user file"}}},
  };
}

struct PeerCase {
  PeerReader reader;
  Fixture fixture;
};

std::ostream& operator<<(std::ostream& os, const PeerCase& c) {
  return os << zrvarn::test::PeerName(c.reader) << "_" << c.fixture.label;
}

// Four readers times three fixtures make twelve cases. Each case holds its own copy of the
// fixture, so nothing refers to the temporary vector after the loop.
std::vector<PeerCase> PeerCases() {
  std::vector<PeerCase> cases;
  for (PeerReader reader : {PeerReader::kUnzip, PeerReader::kPythonZipfile, PeerReader::kSevenZip, PeerReader::kBsdtar}) {
    for (const Fixture& fixture : Fixtures()) cases.push_back({reader, fixture});
  }
  return cases;
}

class PeerReaders : public testing::TestWithParam<PeerCase> {};

TEST_P(PeerReaders, AcceptTheArchiveAndListEveryEntry) {
  const PeerCase& c = GetParam();
  if (!zrvarn::test::HaveTool(zrvarn::test::PeerCommand(c.reader))) {
    GTEST_SKIP() << zrvarn::test::PeerCommand(c.reader) << " is not installed";
  }
  zrvarn::test::TempDir dir;
  zrvarn::test::MakeTree(dir.path() / "src", c.fixture.files);
  const std::string src = dir / "src";
  const std::string target = dir / (c.fixture.epub ? "out.epub" : "out.zip");
  zrvarn::ArchiveBuilder builder;
  ASSERT_EQ(c.fixture.epub ? builder.CreateEpub(src.c_str(), target.c_str()) : builder.CreateZip(src.c_str(), target.c_str()),
            0);
  std::vector<std::string> names;
  // The names go over in fixture order, which is why files must be listed in walk order; a new
  // fixture has to keep to it.
  for (const auto& file : c.fixture.files) names.push_back(file.path);
  EXPECT_EQ(zrvarn::test::PeerCheck(c.reader, target, names), "");
}

INSTANTIATE_TEST_SUITE_P(Readers, PeerReaders, testing::ValuesIn(PeerCases()),
                         [](const testing::TestParamInfo<PeerCase>& info) {
                           // The printed form becomes the test's name, so fixture labels must stay
                           // unique and use only letters, digits and underscores.
                           std::ostringstream name;
                           name << info.param;
                           return name.str();
                         });

TEST(SampleBook, EpubcheckFindsNoErrorAndNoWarning) {
  if (!zrvarn::test::HaveTool("epubcheck")) GTEST_SKIP() << "epubcheck is not installed";
  // The source tree from the environment the test is registered with, else
  // from where this file was compiled.
  fs::path book = zrvarn::test::SourceDir() / "samples" / "book";
  // Three steps up from tests/create/peer_readers_test.cpp lead to the root of the source tree.
  if (!fs::is_directory(book)) book = fs::path(__FILE__).parent_path().parent_path().parent_path() / "samples" / "book";
  ASSERT_TRUE(fs::is_regular_file(book / "mimetype"));
  zrvarn::test::TempDir dir;
  const std::string target = dir / "book.epub";
  ASSERT_EQ(zrvarn::ArchiveBuilder().CreateEpub(zrvarn::test::PathString(book).c_str(), target.c_str()), 0);
  // Debian installs epubcheck as a bare jar on PATH, which runs only where
  // the kernel hands jars to Java; run such a jar through java itself.
  std::string where;
  // Links are resolved to reach the real file, whose first bytes are read below; the newline that
  // ends the output would otherwise become part of the path.
  ASSERT_EQ(zrvarn::test::RunCommand("readlink -f \"$(command -v epubcheck)\"", &where), 0);
  where.erase(where.find_last_not_of('\n') + 1);
  // A jar is a ZIP file and so starts with "PK", while a wrapper script does not and is run by its
  // name.
  const bool jar = zrvarn::test::ReadFile(where).compare(0, 2, "PK") == 0;
  if (jar && !zrvarn::test::HaveTool("java")) GTEST_SKIP() << "epubcheck needs java";
  const std::string command = jar ? "java -jar " + zrvarn::test::ShellQuote(where) : "epubcheck";
  std::string output;
  const int status = zrvarn::test::RunCommand(command + " " + zrvarn::test::ShellQuote(target), &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("No errors or warnings detected"), std::string::npos) << output;
  // The search is case-sensitive, so the lower-case "errors or warnings" in the success line does
  // not trip this check or the next.
  EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
}

}  // namespace
