// split_inflate_fuzz.cpp -- fuzz target: a raw deflate stream decoded in chunks on threads against zlib's inflate.
//
// Input: one byte choosing the threads (1 to 8), one the chunk size (16
// bytes to 2 KiB, so that even small streams are split many times), then
// the stream. The split decoder must give what zlib's one-thread inflate
// gives: when it ends the stream, zlib ends it too with the same bytes and
// CRC-32; when it falls back, the bytes it gave are the first bytes zlib
// gives. Output past kMaxOutput is not followed (a bomb only costs time).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "src/extract/decoding/split_inflate.h"

namespace {

using zrvarn::decoding::SplitInflate;
using zrvarn::decoding::SplitOptions;
using zrvarn::decoding::SplitReport;
using zrvarn::decoding::SplitStatus;

constexpr size_t kMaxOutput = size_t{1} << 22;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "split_inflate_fuzz: %s\n", what);
  std::abort();
}

// zlib's output, at most kMaxOutput bytes of it, and whether the stream ended within them.
std::vector<unsigned char> ZlibInflate(const uint8_t* data, size_t size, bool& ended) {
  std::vector<unsigned char> out;
  ended = false;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) Fail("no memory for zlib");
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  unsigned char buffer[1 << 14];
  int code;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    code = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (code == Z_OK && out.size() < kMaxOutput && (z.avail_in > 0 || z.avail_out == 0));
  ended = code == Z_STREAM_END && out.size() <= kMaxOutput;
  inflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  SplitOptions options;
  options.threads = 1 + data[0] % 8;
  options.chunkBytes = size_t{16} << (data[1] % 8);
  // The top bit keeps the decline of incompressible streams; without it
  // stored and random data are split too, so that their guesses are tried.
  if ((data[1] & 0x80) == 0) options.minFirstChunkRatio = 0;
  options.maxChunkSymbols = kMaxOutput;
  data += 2;
  size -= 2;
  std::vector<unsigned char> split;
  const SplitReport report = SplitInflate({data, size}, options, [&split](const unsigned char* bytes, size_t count) {
    split.insert(split.end(), bytes, bytes + count);
    return split.size() <= kMaxOutput;
  });
  if (report.given != split.size()) Fail("the bytes given are not those counted");
  if (report.declined && (report.given != 0 || report.status != SplitStatus::kFallBack)) {
    Fail("a declined stream gave bytes, or did not fall back");
  }
  if (report.crc != static_cast<uint32_t>(crc32(0, split.data(), static_cast<uInt>(split.size())))) {
    Fail("the CRC-32 combined is not that of the bytes given");
  }
  bool ended = false;
  const std::vector<unsigned char> one = ZlibInflate(data, size, ended);
  const size_t compared = std::min(split.size(), std::min(one.size(), kMaxOutput));
  if (!std::equal(split.begin(), split.begin() + static_cast<std::ptrdiff_t>(compared), one.begin())) {
    Fail("the split decoder's bytes differ from zlib's");
  }
  if (report.status == SplitStatus::kEnd) {
    if (!ended) Fail("the split decoder ended a stream that zlib does not");
    if (split != one) Fail("the split decoder ended with other bytes than zlib's");
  } else if (report.status == SplitStatus::kFallBack && split.size() > one.size()) {
    Fail("the split decoder gave more bytes than zlib before falling back");
  }
  return 0;
}
