// large_file_test.cpp -- a source of 4 GiB and more gets Zip64 sizes; its neighbours keep the plain layout.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "src/boundary/archive_builder.h"
#include "create_fixtures.h"
#include "test_support.h"
#include "zip_reader.h"

namespace {

namespace fs = std::filesystem;

// Packs three files, the middle one just over 4 GiB, and checks that Zip64 data appears on that
// entry alone. The archive is read back and its local and central headers are compared field by
// field; python3 and unzip then test it where they are present. The big source is nearly all zeros
// and deflates to far less than 4 GiB, so the offsets after it and the end record keep their
// 32-bit form.
constexpr uint64_t kLargeSize = (uint64_t{1} << 32) + 1000;  // past every 32-bit size field

TEST(LargeFile, SparseSourceOf4GiBIsPackedWithZip64Sizes) {
  zrvarn::test::TempDir dir;
  const fs::path src = dir.path() / "src";
  zrvarn::test::MakeTree(src, {{"a.txt", "before\n"}, {"z.txt", "after\n"}});
  zrvarn::test::WriteFile(src / "big.bin", "");
  // Mostly a hole: the test's disk never holds the 4 GiB.
  fs::resize_file(src / "big.bin", kLargeSize);
  {
    // Opening for input as well as output keeps the existing contents; output alone would truncate
    // the file and lose the size set above. The enclosing block closes the stream, which flushes
    // the tail before packing starts.
    std::fstream big(src / "big.bin", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(big.is_open());
    // Five bytes from here end exactly at kLargeSize, so the write gives the file a non-zero end
    // without growing it.
    big.seekp(static_cast<std::streamoff>(kLargeSize - 5));
    big.write("tail!", 5);
    ASSERT_TRUE(big.good());
  }
  const std::string target = dir / "large.zip";
  ASSERT_EQ(zrvarn::ArchiveBuilder().CreateZip(zrvarn::test::PathString(src).c_str(), target.c_str()), 0);

  const std::string bytes = zrvarn::test::ReadFile(target);
  const auto layout = zrvarn::test::ReadZipLayout(bytes);
  ASSERT_EQ(layout.error, "");
  ASSERT_EQ(layout.central.size(), 3u);
  // Three entries and a directory offset below 4 GiB fit the classic end record, so one large
  // entry must not bring in a Zip64 one.
  EXPECT_FALSE(layout.zip64End.has_value());

  for (size_t i : {0u, 2u}) {
    SCOPED_TRACE(layout.central[i].name);
    EXPECT_EQ(layout.local[i].versionNeeded, 20);
    EXPECT_EQ(layout.local[i].extra, "");
    EXPECT_EQ(layout.central[i].versionNeeded, 20);
    EXPECT_EQ(layout.central[i].versionMadeBy, 0);
    EXPECT_EQ(layout.central[i].extra, "");
  }

  const auto& local = layout.local[1];
  const auto& central = layout.central[1];
  EXPECT_EQ(central.name, "big.bin");
  EXPECT_EQ(local.versionNeeded, 45);
  EXPECT_EQ(local.flags, 2);
  EXPECT_EQ(local.compressedSize, 0xFFFFFFFFu);
  EXPECT_EQ(local.uncompressedSize, 0xFFFFFFFFu);
  const auto localZip64 = zrvarn::test::FindZip64Extra(local.extra);
  ASSERT_TRUE(localZip64.has_value());
  // 2 bytes of id, 2 of length and two 8-byte sizes make 20.
  ASSERT_EQ(local.extra.size(), 20u);
  ASSERT_EQ(localZip64->values.size(), 2u);
  EXPECT_EQ(localZip64->values[0], kLargeSize);  // original size first
  const uint64_t compressed = localZip64->values[1];
  // The next header starts right where the compressed data stops, which also rules out a data
  // descriptor between them.
  EXPECT_EQ(layout.local[2].offset, local.dataOffset + compressed);

  EXPECT_EQ(central.versionMadeBy, 45);
  EXPECT_EQ(central.versionNeeded, 45);
  EXPECT_EQ(central.uncompressedSize, 0xFFFFFFFFu);
  EXPECT_EQ(central.compressedSize, compressed);  // fits its 32-bit field
  const auto centralZip64 = zrvarn::test::FindZip64Extra(central.extra);
  ASSERT_TRUE(centralZip64.has_value());
  // The central field carries only values that overflow: the original size is here, while the
  // compressed size stays in its ordinary field.
  ASSERT_EQ(centralZip64->values.size(), 1u);
  EXPECT_EQ(centralZip64->values[0], kLargeSize);
  EXPECT_EQ(central.crc, local.crc);

  std::string output;
  if (zrvarn::test::HaveTool("python3")) {
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(z.testzip(), [(i.filename, i.file_size) for i in z.infolist()])\n";
    EXPECT_EQ(zrvarn::test::RunCommand("python3 -c " + zrvarn::test::ShellQuote(script) + " " +
                                           zrvarn::test::ShellQuote(target),
                                       &output),
              0)
        << output;
    EXPECT_EQ(output, "None [('a.txt', 7), ('big.bin', " + std::to_string(kLargeSize) + "), ('z.txt', 6)]\n");
  }
  if (zrvarn::test::HaveTool("unzip")) {
    EXPECT_EQ(zrvarn::test::RunCommand("unzip -t " + zrvarn::test::ShellQuote(target), &output), 0) << output;
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
  }
}

}  // namespace
