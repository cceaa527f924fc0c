// open_hook_test.cpp -- the open hook: which stdio mode each flag set gets, and archives through it by UTF-8 path.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "src/common/archive_file.h"
#include "src/common/handles.h"
#include "recording_tool.h"
#include "test_support.h"

namespace {

using zrvarn::ArchiveFileDefinition;
using zrvarn::ArchiveOpenMode;
using zrvarn::OpenArchiveFile;
using zrvarn::test::ResetTool;
using zrvarn::test::TempDir;
using zrvarn::test::Tool;

// The rows pin an order of precedence. Reading without writing gives "rb" whatever else is set (13
// = 1+4+8), otherwise EXISTING beats CREATE (15 gives "r+b", 11 gives "wb"), and writing with
// neither (2 or 3) gives no mode.
struct ModeCase {
  int flags;
  const char* mode;  // null: no mode, the tool library is not called
};

// GoogleTest prints the parameter through this when a case fails. A null mode needs its own text,
// since streaming a null char pointer is undefined.
std::ostream& operator<<(std::ostream& os, const ModeCase& c) {
  return os << "flags " << c.flags << " -> " << (c.mode ? c.mode : "(none)");
}

class OpenModeTest : public testing::TestWithParam<ModeCase> {
 protected:
  // The recorder is shared by the tests, so calls left from an earlier case would upset the counts
  // below.
  void SetUp() override { ResetTool(); }
};

TEST_P(OpenModeTest, ChoosesTheStdioModeAndCallsTheToolOnlyWithOne) {
  const ModeCase c = GetParam();
  TempDir dir;
  const std::string path = dir / "target.zip";
  // "rb" and "r+b" open only a file that exists, so the target must be there before the hook runs.
  zrvarn::test::WriteFile(path, "existing");

  voidpf stream = OpenArchiveFile(nullptr, path.c_str(), c.flags);
  const auto opens = Tool().CallsOf("ZRfopen");
  if (c.mode == nullptr) {
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(opens.empty());
    EXPECT_EQ(ArchiveOpenMode(c.flags), nullptr);
  } else {
    ASSERT_NE(stream, nullptr);
    // The hook hands back a plain stdio stream, which the caller has to close.
    std::fclose(static_cast<FILE*>(stream));
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, path);
    EXPECT_EQ(opens[0].mode, c.mode);
    EXPECT_STREQ(ArchiveOpenMode(c.flags), c.mode);
  }
}

// READ=1, WRITE=2, EXISTING=4, CREATE=8.
INSTANTIATE_TEST_SUITE_P(Flags, OpenModeTest,
                         testing::Values(ModeCase{5, "rb"}, ModeCase{11, "wb"}, ModeCase{7, "r+b"},
                                         ModeCase{9, "rb"}, ModeCase{13, "rb"}, ModeCase{12, "r+b"},
                                         ModeCase{15, "r+b"}, ModeCase{1, "rb"}, ModeCase{3, nullptr},
                                         ModeCase{2, nullptr}, ModeCase{0, nullptr}));

// Flags 5 and 11 both have a mode, so only the missing name can be what stops the call.
TEST(OpenArchiveFile, NullNameGivesNullWithoutCallingTheTool) {
  ResetTool();
  EXPECT_EQ(OpenArchiveFile(nullptr, nullptr, 5), nullptr);
  EXPECT_EQ(OpenArchiveFile(nullptr, nullptr, 11), nullptr);
  EXPECT_TRUE(Tool().calls.empty());
}

TEST(OpenArchiveFile, FailingToolGivesNull) {
  ResetTool();
  Tool().failOpen = true;
  TempDir dir;
  EXPECT_EQ(OpenArchiveFile(nullptr, (dir / "a.zip").c_str(), 11), nullptr);
  // The one recorded call shows that the null came from the failed open and not from an earlier
  // refusal, and that there was no retry.
  EXPECT_EQ(Tool().CallsOf("ZRfopen").size(), 1u);
}

// Flags 11 give "wb", which truncates on opening, so the file is empty although nothing is
// written.
TEST(OpenArchiveFile, CreatingOverAnExistingFileEmptiesIt) {
  ResetTool();
  TempDir dir;
  const std::string path = dir / "old.zip";
  zrvarn::test::WriteFile(path, "previous content");
  voidpf stream = OpenArchiveFile(nullptr, path.c_str(), 11);
  ASSERT_NE(stream, nullptr);
  std::fclose(static_cast<FILE*>(stream));
  EXPECT_EQ(zrvarn::test::ReadFile(path), "");
}

// The stock hooks treat the stream as a FILE*, so they keep working only while the replaced open
// hook returns one too.
TEST(ArchiveFileDefinition, KeepsTheStdioHooksAndReplacesOnlyTheOpenSlot) {
  zlib_filefunc64_def defaults;
  fill_fopen64_filefunc(&defaults);
  const zlib_filefunc64_def definition = ArchiveFileDefinition();
  EXPECT_EQ(definition.zopen64_file, &OpenArchiveFile);
  EXPECT_EQ(definition.zread_file, defaults.zread_file);
  EXPECT_EQ(definition.zwrite_file, defaults.zwrite_file);
  EXPECT_EQ(definition.ztell64_file, defaults.ztell64_file);
  EXPECT_EQ(definition.zseek64_file, defaults.zseek64_file);
  EXPECT_EQ(definition.zclose_file, defaults.zclose_file);
  EXPECT_EQ(definition.zerror_file, defaults.zerror_file);
  EXPECT_EQ(definition.opaque, nullptr);
}

TEST(ArchiveFileDefinition, WritesAndReadsAnArchiveByUtf8Path) {
  ResetTool();
  TempDir dir;
  const std::string path = dir / "Grüße – 書.zip";
  zlib_filefunc64_def definition = ArchiveFileDefinition();
  {
    zrvarn::ZipWriter writer(zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &definition));
    ASSERT_TRUE(writer);
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(writer.get(), "hello.txt", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(writer.get(), "hello", 5), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(writer.get()), ZIP_OK);
    // Closing writes the central directory, without which the reader below could not open the
    // archive.
    ASSERT_EQ(writer.Close(), ZIP_OK);
  }
  ASSERT_EQ(Tool().CallsOf("ZRfopen").size(), 1u);
  EXPECT_EQ(Tool().CallsOf("ZRfopen")[0].mode, "wb");

  definition = ArchiveFileDefinition();
  zrvarn::UnzipReader reader(unzOpen2_64(path.c_str(), &definition));
  ASSERT_TRUE(reader);
  // The log still holds the writer's open, so the reader's is the last one.
  EXPECT_EQ(Tool().CallsOf("ZRfopen").back().mode, "rb");
  ASSERT_EQ(unzOpenCurrentFile(reader.get()), UNZ_OK);
  char buffer[16] = {};
  // Five bytes into a zeroed buffer of 16 leave a terminator for the string comparison.
  EXPECT_EQ(unzReadCurrentFile(reader.get(), buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "hello");
  // Once an entry is read to its end, closing it also checks its CRC.
  EXPECT_EQ(unzCloseCurrentFile(reader.get()), UNZ_OK);
}

}  // namespace
