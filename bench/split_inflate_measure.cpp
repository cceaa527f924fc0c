// split_inflate_measure.cpp -- one deflate entry through the split decoder at several thread counts, and through one decoder.
//
// Usage: zrvarn_split_inflate_measure ARCHIVE [THREADS...]
//
// Reads the first entry's raw deflate data into memory (minizip finds it),
// then times, in one run: the library's one decoder of method 8 (ISA-L
// natively, as extraction decodes), with the CRC-32 of what it gives; and
// the split decoder at each thread count (default 1 2 4 8), with how many
// chunks it confirmed, guessed wrong and decoded again. Nothing is written:
// these are the decoders' own times. Each line ends with the CRC-32, which
// must be the same on every line.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unzip.h>

#include "src/extract/decoding/entry_decoder.h"
#include "src/extract/decoding/split_inflate.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool ReadFirstEntry(const char* path, std::vector<unsigned char>& data) {
  unzFile zip = unzOpen64(path);
  if (zip == nullptr || unzGoToFirstFile(zip) != UNZ_OK) return false;
  unz_file_info64 info;
  int method = 0;
  int level = 0;
  bool ok = unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
            unzOpenCurrentFile2(zip, &method, &level, 1) == UNZ_OK && method == Z_DEFLATED;
  if (ok) {
    data.resize(info.compressed_size);
    size_t at = 0;
    while (ok && at < data.size()) {
      const int got = unzReadCurrentFile(zip, data.data() + at, static_cast<unsigned>(std::min<size_t>(data.size() - at, 1u << 30)));
      ok = got > 0;
      at += got > 0 ? static_cast<size_t>(got) : 0;
    }
    unzCloseCurrentFile(zip);
  }
  unzClose(zip);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE [THREADS...]\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> stream;
  if (!ReadFirstEntry(argv[1], stream)) {
    std::fprintf(stderr, "%s: no deflate entry read from %s\n", argv[0], argv[1]);
    return 1;
  }
  std::vector<unsigned> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  if (counts.empty()) counts = {1, 2, 4, 8};

  {
    zrvarn::decoding::EntryCoding coding;
    coding.method = zrvarn::decoding::kMethodDeflate;
    coding.compressedSize = stream.size();
    zrvarn::decoding::DecodeStatus status = zrvarn::decoding::DecodeStatus::kProgress;
    std::unique_ptr<zrvarn::decoding::EntryDecoder> decoder = zrvarn::decoding::MakeDecoder(coding, status);
    if (!decoder) return 1;
    std::vector<unsigned char> out(1u << 20);
    zrvarn::decoding::DecodeBuffers buffers;
    buffers.in = stream.data();
    buffers.inSize = stream.size();
    buffers.inputEnds = true;
    uint64_t total = 0;
    uLong crc = crc32(0, Z_NULL, 0);
    const Clock::time_point start = Clock::now();
    do {
      buffers.out = out.data();
      buffers.outSize = out.size();
      status = decoder->Decode(buffers);
      const size_t given = out.size() - buffers.outSize;
      crc = crc32(crc, out.data(), static_cast<uInt>(given));
      total += given;
    } while (status == zrvarn::decoding::DecodeStatus::kProgress);
    std::printf("one decoder: %.3f s, %llu bytes, crc %08lx\n", Seconds(start), static_cast<unsigned long long>(total),
                crc);
  }
  for (unsigned threads : counts) {
    zrvarn::decoding::SplitOptions options;
    options.threads = threads;
    const Clock::time_point start = Clock::now();
    const zrvarn::decoding::SplitReport report =
        zrvarn::decoding::SplitInflate({stream.data(), stream.size()}, options, [](const unsigned char*, size_t) { return true; });
    std::printf("split, %u threads: %.3f s, %llu bytes, %s, %u chunks, %u wrong guesses, %u redone, crc %08x\n", threads,
                Seconds(start), static_cast<unsigned long long>(report.given),
                report.status == zrvarn::decoding::SplitStatus::kEnd ? "ended"
                : report.declined                                      ? "declined"
                                                                       : "fell back",
                report.chunks,
                report.wrongGuesses, report.redone, report.crc);
  }
  return 0;
}
