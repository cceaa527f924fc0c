// large_round_trip_test.cpp -- a file of 4 GiB + 1 byte packs with Zip64 sizes and extracts whole, with its neighbours.
//
// The big entry's central record gives its uncompressed size through its
// Zip64 field; the bytes around the 4 GiB boundary and the entry after it are
// checked. A second, sparse archive puts a local header past 4 GiB, which
// only the Zip64 field's offset reaches.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "ZR_Varn.h"
#include "test_support.h"

namespace {

namespace fs = zrvarn::test::fs;

// 4294967297 bytes: cut to 32 bits this size would read as 1, so a lost high half can't pass for
// the right length.
constexpr uint64_t kBigSize = (uint64_t{1} << 32) + 1;
// Offset 0xFFFFFFFD: the first three letters of "edge" fill the last bytes below 4 GiB, and the
// final "e" is the one byte at 0x100000000.
constexpr uint64_t kEdgeAt = kBigSize - 4;  // "edge" ends on the file's last byte, past 4 GiB

// Overwrites in place: opening with in and out keeps the bytes already there but does not create a
// file, so the path must exist. A write past the end lengthens the file, and the gap reads as
// zeros. A failed ASSERT leaves only this helper, not the test that called it.
void WriteAt(const fs::path& path, uint64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good());
}

// Returns fewer than `size` bytes when the file ends early, and an empty string when it can't be
// read, so a comparison also checks where the file ends.
std::string ReadAt(const fs::path& path, uint64_t offset, size_t size) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(size, '\0');
  file.read(&bytes[0], static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(file.gcount()));
  return bytes;
}

TEST(LargeRoundTrip, SparseFileOf4GiBAndOneByteExtractsWholeWithTheEntryAfterIt) {
  zrvarn::test::TempDir dir;
  const fs::path src = dir.path() / "src";
  zrvarn::test::WriteFile(src / "a.txt", "before\n");
  zrvarn::test::WriteFile(src / "z.txt", "after\n");
  zrvarn::test::WriteFile(src / "big.bin", "");
  fs::resize_file(src / "big.bin", kBigSize);  // mostly a hole
  WriteAt(src / "big.bin", 0, "head");
  WriteAt(src / "big.bin", kEdgeAt, "edge");
  // The extracted copy is not sparse.
  if (fs::space(dir.path()).available < kBigSize + (uint64_t{1} << 30)) GTEST_SKIP() << "not enough disk space";

  const std::string archive = dir / "big.zip";
  ASSERT_EQ(ZR_CreateZipFromDir((dir / "src").c_str(), archive.c_str()), 0);
  fs::remove(src / "big.bin");
  int result = 99;
  const std::string printed =
      zrvarn::test::CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), (dir / "out/").c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  const fs::path big = dir.path() / "out/big.bin";
  // Stops here if the file is absent, since file_size would throw on it.
  ASSERT_TRUE(fs::exists(big));
  EXPECT_EQ(fs::file_size(big), kBigSize);
  // The explicit length keeps the zeros; without it the string would end at the first one.
  EXPECT_EQ(ReadAt(big, 0, 8), std::string("head\0\0\0\0", 8));
  // Asks for 16 bytes where only 8 remain, 4 zeros and "edge"; any byte after them would make the
  // result longer and fail.
  EXPECT_EQ(ReadAt(big, kEdgeAt - 4, 16), std::string("\0\0\0\0edge", 8));
  EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "out/a.txt"), "before\n");
  EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "out/z.txt"), "after\n");
}

// Appends the low `bytes` bytes of the value, least significant first, as ZIP stores numbers: 45
// in 2 bytes becomes 2D 00. Higher bytes are dropped silently.
void Put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i, value >>= 8) out.push_back(static_cast<char>(value & 0xFF));
}

// A local header with plain sizes, then its name and data.
std::string LocalEntry(const std::string& name, const std::string& data) {
  std::string out;
  Put(out, 0x04034B50, 4);
  Put(out, 45, 2);
  Put(out, 0, 2);  // flags
  Put(out, 0, 2);  // stored
  Put(out, 0x00210000, 4);
  Put(out, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())), 4);
  Put(out, data.size(), 4);
  Put(out, data.size(), 4);
  Put(out, name.size(), 2);
  Put(out, 0, 2);
  return out + name + data;
}

// Needs the same name and data as the matching LocalEntry, because the CRC and sizes are computed
// again here.
std::string CentralRecord(const std::string& name, const std::string& data, uint64_t offset) {
  // 0xFFFFFFFF itself counts as far, since in the 32-bit field that value means "look in the Zip64
  // field".
  const bool far = offset >= 0xFFFFFFFF;
  std::string extra;
  if (far) {
    // Field id 1, then a length of 8: the offset stands alone because both sizes fit their own
    // 32-bit fields.
    Put(extra, 1, 2);
    Put(extra, 8, 2);
    Put(extra, offset, 8);
  }
  std::string out;
  Put(out, 0x02014B50, 4);
  Put(out, 45, 2);
  Put(out, 45, 2);
  Put(out, 0, 2);
  Put(out, 0, 2);
  Put(out, 0x00210000, 4);
  Put(out, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())), 4);
  Put(out, data.size(), 4);
  Put(out, data.size(), 4);
  Put(out, name.size(), 2);
  Put(out, extra.size(), 2);
  Put(out, 0, 2);
  Put(out, 0, 2);
  Put(out, 0, 2);
  Put(out, 0, 4);
  Put(out, far ? 0xFFFFFFFF : offset, 4);
  return out + name + extra;
}

TEST(LargeRoundTrip, LocalHeaderPast4GiBIsReachedThroughTheZip64Offset) {
  zrvarn::test::TempDir dir;
  const fs::path path = dir.path() / "far.zip";
  // Cut to 32 bits this is 64, which lies in the hole after the 45-byte near entry, so a reader
  // that drops the high half finds zeros instead of a header.
  const uint64_t farOffset = (uint64_t{1} << 32) + 64;
  const std::string near = LocalEntry("near.txt", "near by");
  const std::string far = LocalEntry("far.txt", "far away");
  const uint64_t directory = farOffset + far.size();
  const std::string records = CentralRecord("near.txt", "near by", 0) + CentralRecord("far.txt", "far away", farOffset);
  std::string tail = records;
  const uint64_t zip64End = directory + records.size();
  Put(tail, 0x06064B50, 4);  // the Zip64 end record
  // Counts the bytes after this field: 2 + 2 + 4 + 4 + four times 8 = 44.
  Put(tail, 44, 8);
  Put(tail, 45, 2);
  Put(tail, 45, 2);
  Put(tail, 0, 4);
  Put(tail, 0, 4);
  Put(tail, 2, 8);
  Put(tail, 2, 8);
  Put(tail, records.size(), 8);
  Put(tail, directory, 8);
  Put(tail, 0x07064B50, 4);  // its locator
  Put(tail, 0, 4);
  // Holds only while the Zip64 end record directly follows the central records in `tail`.
  Put(tail, zip64End, 8);
  Put(tail, 1, 4);
  Put(tail, 0x06054B50, 4);  // the end record
  Put(tail, 0, 2);
  Put(tail, 0, 2);
  Put(tail, 2, 2);
  Put(tail, 2, 2);
  Put(tail, records.size(), 4);
  // The directory starts past 4 GiB, so this marker sends readers to the Zip64 end record; the
  // counts and size above fit as they are.
  Put(tail, 0xFFFFFFFF, 4);
  Put(tail, 0, 2);
  // Must come before WriteAt, which opens only an existing file.
  zrvarn::test::WriteFile(path, near);
  WriteAt(path, farOffset, far + tail);  // a hole of nearly 4 GiB between them

  std::string output;
  if (zrvarn::test::HaveTool("python3")) {
    // Checks the handmade archive with a peer first: testzip gives None when every CRC matches,
    // and sys.exit turns a true condition into status 1.
    EXPECT_EQ(zrvarn::test::RunCommand("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                       "sys.exit(z.testzip() is not None or z.read(\"far.txt\") != b\"far away\")' " +
                                           zrvarn::test::ShellQuote(path.string()),
                                       &output),
              0)
        << output;
  }
  int result = 99;
  const std::string printed = zrvarn::test::CaptureStdout(
      [&] { result = ZR_UnzipFileFromDir(path.c_str(), (dir / "out/").c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "out/near.txt"), "near by");
  EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "out/far.txt"), "far away");
}

}  // namespace
