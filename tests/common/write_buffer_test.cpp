// write_buffer_test.cpp -- the hooks of the definition archives are created with, called as minizip calls them.
#include <string>

#include "src/common/archive_file.h"
#include "test_support.h"

namespace zrvarn::test {
namespace {

// One open target behind ArchiveWriteDefinition's hooks.
class WriteHooks {
 public:
  explicit WriteHooks(const std::string& path) : definition_(ArchiveWriteDefinition()) {
    stream_ = definition_.zopen64_file(definition_.opaque, path.c_str(),
                                       ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_CREATE);
  }
  bool opened() const { return stream_ != nullptr; }
  uLong Write(const std::string& bytes) {
    return definition_.zwrite_file(definition_.opaque, stream_, bytes.data(), static_cast<uLong>(bytes.size()));
  }
  long Seek(ZPOS64_T offset, int origin) { return definition_.zseek64_file(definition_.opaque, stream_, offset, origin); }
  ZPOS64_T Tell() { return definition_.ztell64_file(definition_.opaque, stream_); }
  int Close() { return definition_.zclose_file(definition_.opaque, stream_); }

 private:
  zlib_filefunc64_def definition_;
  voidpf stream_ = nullptr;
};

// A header, data, the patch of the header and the seek back to the end, as
// minizip writes an entry; sizes below, at and above the buffered ones.
class EntryWrites : public testing::TestWithParam<size_t> {};

TEST_P(EntryWrites, LeaveTheBytesAsWrittenWithPatchesApplied) {
  TempDir dir;
  const std::string path = dir / "out.bin";
  WriteHooks hooks(path);
  ASSERT_TRUE(hooks.opened());
  const std::string data = RandomBytes(GetParam(), 3);
  std::string expected;
  for (int entry = 0; entry < 3; ++entry) {
    const ZPOS64_T header = hooks.Tell();
    ASSERT_EQ(hooks.Write(std::string(30, 'h')), 30u);
    // Data in minizip's blocks of 64 KiB, the last one shorter.
    for (size_t at = 0; at < data.size(); at += 65536) {
      const std::string block = data.substr(at, 65536);
      ASSERT_EQ(hooks.Write(block), block.size());
    }
    const ZPOS64_T end = hooks.Tell();
    ASSERT_EQ(end, header + 30 + data.size());
    ASSERT_EQ(hooks.Seek(header + 14, ZLIB_FILEFUNC_SEEK_SET), 0);
    ASSERT_EQ(hooks.Write("crc!sizesizes"), 13u);
    ASSERT_EQ(hooks.Tell(), header + 27);
    ASSERT_EQ(hooks.Seek(end, ZLIB_FILEFUNC_SEEK_SET), 0);
    expected += std::string(14, 'h') + "crc!sizesizes" + std::string(3, 'h') + data;
  }
  ASSERT_EQ(hooks.Seek(0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(hooks.Tell(), expected.size());
  EXPECT_EQ(hooks.Seek(0, 3), -1);
  ASSERT_EQ(hooks.Write("tail"), 4u);
  expected += "tail";
  EXPECT_EQ(hooks.Close(), 0);
  EXPECT_EQ(ReadFile(U8Path(path)), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EntryWrites, testing::Values(0, 100, 65535, 65536, 65537, 131072, 300000));

TEST(WriteDefinition, OpensForCreationOnly) {
  TempDir dir;
  WriteFile(dir.path() / "in.bin", "x");
  zlib_filefunc64_def definition = ArchiveWriteDefinition();
  const std::string path = dir / "in.bin";
  EXPECT_EQ(definition.zopen64_file(definition.opaque, path.c_str(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING),
            nullptr);
  EXPECT_EQ(definition.zopen64_file(definition.opaque, nullptr, ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_CREATE),
            nullptr);
  EXPECT_EQ(ReadFile(U8Path(path)), "x");
}

}  // namespace
}  // namespace zrvarn::test
