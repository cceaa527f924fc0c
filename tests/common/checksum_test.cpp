// checksum_test.cpp -- the library's CRC-32 is zlib's, whatever the length, alignment and split.
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "src/common/checksum.h"

namespace {

uint32_t ZlibCrc32(const unsigned char* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), data, size));
}

TEST(Crc32, IsZlibsOverEveryLengthAndAlignment) {
  std::mt19937 random(11);
  std::string bytes(70000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Short lengths reach the byte-wise heads and tails of the folding code,
  // long ones its main loop; each from every start within 16 bytes.
  const size_t kLengths[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256,
                             1023, 1024, 4095, 4096, 4097, 65535, 65536, 65537, 69984};
  for (const size_t length : kLengths) {
    for (size_t start = 0; start < 16; ++start) {
      SCOPED_TRACE(std::to_string(length) + " bytes from " + std::to_string(start));
      EXPECT_EQ(zrvarn::Crc32(0, data + start, length), ZlibCrc32(data + start, length));
    }
  }
}

TEST(Crc32, ContinuesOverSplitsAsOverTheWhole) {
  std::mt19937 random(12);
  std::string bytes(100000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint32_t whole = ZlibCrc32(data, bytes.size());
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{64}, size_t{1000}, size_t{65536}}) {
    SCOPED_TRACE(piece);
    uint32_t crc = 0;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      crc = zrvarn::Crc32(crc, data + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(crc, whole);
  }
}

TEST(Crc32, OfTextIsTheKnownValue) {
  // The check value of the CRC-32 of ZIP, gzip and PNG.
  EXPECT_EQ(zrvarn::Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(zrvarn::Crc32(""), 0u);
  EXPECT_EQ(zrvarn::Crc32(0x12345678u, nullptr, 0), 0x12345678u);
}

}  // namespace
