// read_buffer_test.cpp -- the hooks of the definition archives are read with, called as minizip calls them.
#include <string>
#include <vector>

#include "src/common/archive_file.h"
#include "test_support.h"

namespace zrvarn::test {
namespace {

// One open archive behind ArchiveReadDefinition's hooks.
class ReadHooks {
 public:
  // A failed open leaves stream_ null, and the other methods pass stream_ straight to the hooks,
  // so a test asserts opened() before it calls them.
  explicit ReadHooks(const std::string& path) : definition_(ArchiveReadDefinition()) {
    stream_ = definition_.zopen64_file(definition_.opaque, path.c_str(),
                                       ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  }
  ~ReadHooks() {
    if (stream_ != nullptr) definition_.zclose_file(definition_.opaque, stream_);
  }
  bool opened() const { return stream_ != nullptr; }
  // The string is sized for the whole request and then cut to the count the hook reports, so a
  // read that meets the end comes back shorter, and one past the end comes back empty.
  std::string Read(size_t size) {
    std::string bytes(size, '\0');
    const uLong got = definition_.zread_file(definition_.opaque, stream_, &bytes[0], static_cast<uLong>(size));
    bytes.resize(got);
    return bytes;
  }
  long Seek(ZPOS64_T offset, int origin) { return definition_.zseek64_file(definition_.opaque, stream_, offset, origin); }
  ZPOS64_T Tell() { return definition_.ztell64_file(definition_.opaque, stream_); }
  int Error() { return definition_.zerror_file(definition_.opaque, stream_); }

 private:
  zlib_filefunc64_def definition_;
  voidpf stream_ = nullptr;
};

struct Step {
  ZPOS64_T offset;  // from the start
  size_t size;
};

// Reads inside the window, across its edge, larger than it, backwards, past
// the end: each gives the file's bytes at its offset, and the position moves by what was read.
TEST(ReadBuffer, GivesTheFilesBytesWhereverItIsSought) {
  TempDir dir;
  const std::string content = RandomBytes(300 * 1024 + 17, 9);
  WriteFile(dir.path() / "in.zip", content);
  ReadHooks hooks(dir / "in.zip");
  ASSERT_TRUE(hooks.opened());
  // The steps share one stream, so each starts from whatever state the step before left. With
  // 307217 bytes of content, {65530, 20} crosses offset 65536, {200000, 65536} followed later by
  // {1000, 30} goes backwards, and {content.size() - 5, 100} yields 5 bytes.
  const std::vector<Step> steps = {{0, 4},           {4, 42},          {65530, 20},     {10, 100000},
                                   {200000, 65536},  {299000, 8192},   {1000, 30},      {content.size() - 5, 100},
                                   {content.size(), 10}, {content.size() + 50, 10}, {123456, 1}};
  for (const Step& step : steps) {
    ASSERT_EQ(hooks.Seek(step.offset, ZLIB_FILEFUNC_SEEK_SET), 0);
    // substr throws when its position lies beyond the string, which the step at content.size() +
    // 50 would cause.
    const std::string expected = step.offset < content.size() ? content.substr(step.offset, step.size) : "";
    EXPECT_EQ(hooks.Read(step.size), expected) << step.offset << "+" << step.size;
    EXPECT_EQ(hooks.Tell(), step.offset + expected.size());
  }
  // Reads cut short by the end of the file must not count as stream errors.
  EXPECT_EQ(hooks.Error(), 0);
}

TEST(ReadBuffer, SeeksFromTheEndAndFromThePosition) {
  TempDir dir;
  const std::string content = RandomBytes(100 * 1024, 10);
  WriteFile(dir.path() / "in.zip", content);
  ReadHooks hooks(dir / "in.zip");
  ASSERT_TRUE(hooks.opened());
  ASSERT_EQ(hooks.Seek(0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(hooks.Tell(), content.size());
  ASSERT_EQ(hooks.Seek(content.size() - 22, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(hooks.Read(22), content.substr(content.size() - 22));
  ASSERT_EQ(hooks.Seek(500, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(hooks.Read(10), content.substr(500, 10));
  // The offset counts from the last byte handed out: 500 + 10 read + 90 = 600. A hook that reads
  // ahead must not count from where its own reading of the file stopped.
  ASSERT_EQ(hooks.Seek(90, ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(hooks.Read(10), content.substr(600, 10));
}

TEST(ReadBuffer, OpensForReadingOnly) {
  TempDir dir;
  WriteFile(dir.path() / "in.zip", "bytes");
  const zlib_filefunc64_def definition = ArchiveReadDefinition();
  // The file exists here, so the refusal comes from the mode; the next call has the right mode and
  // lacks the file.
  EXPECT_EQ(definition.zopen64_file(definition.opaque, (dir / "in.zip").c_str(),
                                    ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_CREATE),
            nullptr);
  EXPECT_EQ(definition.zopen64_file(definition.opaque, (dir / "missing.zip").c_str(),
                                    ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING),
            nullptr);
}

}  // namespace
}  // namespace zrvarn::test
