// large_round_trip_test.cpp -- a file of 4 GiB + 1 byte packs with Zip64 sizes and extracts whole, with its neighbours.
//
// Every 32-bit field of the big entry overflows: the central record gives its
// uncompressed size through its Zip64 field, and the entry behind it starts
// past 4 GiB of archive only when the data do not shrink, so both sizes and
// the bytes around the 4 GiB boundary are checked.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "test_support.h"

namespace {

namespace fs = zrvarn::test::fs;

constexpr uint64_t kBigSize = (uint64_t{1} << 32) + 1;
constexpr uint64_t kEdgeAt = kBigSize - 4;  // "edge" ends on the file's last byte, past 4 GiB

void WriteAt(const fs::path& path, uint64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good());
}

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
  ASSERT_TRUE(fs::exists(big));
  EXPECT_EQ(fs::file_size(big), kBigSize);
  EXPECT_EQ(ReadAt(big, 0, 8), std::string("head\0\0\0\0", 8));
  EXPECT_EQ(ReadAt(big, kEdgeAt - 4, 16), std::string("\0\0\0\0edge", 8));
  EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "out/a.txt"), "before\n");
  EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "out/z.txt"), "after\n");
}

}  // namespace
