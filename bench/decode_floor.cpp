// decode_floor.cpp -- decodes every entry of an archive through the library's decoders and keeps nothing.
//
// Usage: zrvarn_decode_floor ARCHIVE
//
// The floor of each compression method: the entries are found from the
// central directory here (minizip will not hand out data of methods it does
// not decode itself), and each entry's data go through the decoder that the
// entry step uses for its method (src/extract/decoding), in 256 KiB reads
// into a 256 KiB buffer. Deflate entries decode through the library's deflate
// decoder (ISA-L's inflate natively, zlib's in the DLL), so an archive of each
// method of the same tree compares our decoders with it on equal terms: same
// reads, same buffers, same process. No CRC-32 is computed.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "src/extract/decoding/entry_decoder.h"

namespace {

namespace decoding = zrvarn::decoding;

constexpr size_t kChunk = 256 * 1024;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint32_t Le(const unsigned char* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

bool ReadAt(FILE* file, uint64_t offset, unsigned char* out, size_t size) {
  return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(out, 1, size, file) == size;
}

struct Entry {
  decoding::EntryCoding coding;
  uint64_t localOffset = 0;
};

// The central directory's entries (no Zip64: the bench archives stay below 4 GiB and 65535 entries).
bool ListEntries(FILE* file, std::vector<Entry>& entries) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  const long tail = size < 65557 ? size : 65557;
  std::vector<unsigned char> end(static_cast<size_t>(tail));
  if (!ReadAt(file, static_cast<uint64_t>(size - tail), end.data(), end.size())) return false;
  long at = tail - 22;
  while (at >= 0 && Le(&end[static_cast<size_t>(at)], 4) != 0x06054b50) --at;
  if (at < 0) return false;
  const unsigned char* record = &end[static_cast<size_t>(at)];
  const uint32_t count = Le(record + 10, 2), directorySize = Le(record + 12, 4), directoryOffset = Le(record + 16, 4);
  std::vector<unsigned char> directory(directorySize);
  if (!ReadAt(file, directoryOffset, directory.data(), directory.size())) return false;
  size_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + 46 > directory.size() || Le(&directory[pos], 4) != 0x02014b50) return false;
    const unsigned char* central = &directory[pos];
    Entry entry;
    entry.coding.flags = static_cast<uint16_t>(Le(central + 8, 2));
    entry.coding.method = static_cast<uint16_t>(Le(central + 10, 2));
    entry.coding.compressedSize = Le(central + 20, 4);
    entry.coding.uncompressedSize = Le(central + 24, 4);
    entry.localOffset = Le(central + 42, 4);
    if (entry.coding.compressedSize == 0xFFFFFFFF || entry.localOffset == 0xFFFFFFFF) return false;
    entries.push_back(entry);
    pos += 46 + Le(central + 28, 2) + Le(central + 30, 2) + Le(central + 32, 2);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 2;
  }
  File file(std::fopen(argv[1], "rb"));
  std::vector<Entry> entries;
  if (!file || !ListEntries(file.get(), entries)) {
    std::fprintf(stderr, "cannot read %s as a ZIP archive\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> in(kChunk), out(kChunk);
  uint64_t total = 0;
  for (const Entry& entry : entries) {
    unsigned char local[30];
    if (!ReadAt(file.get(), entry.localOffset, local, sizeof local) || Le(local, 4) != 0x04034b50) {
      std::fprintf(stderr, "bad local header at %llu\n", static_cast<unsigned long long>(entry.localOffset));
      return 1;
    }
    if (std::fseek(file.get(), static_cast<long>(entry.localOffset + 30 + Le(local + 26, 2) + Le(local + 28, 2)),
                   SEEK_SET) != 0) {
      return 1;
    }
    decoding::DecodeStatus status;
    std::unique_ptr<decoding::EntryDecoder> decoder = decoding::MakeDecoder(entry.coding, status);
    if (!decoder) {
      std::fprintf(stderr, "method %u is not decoded\n", entry.coding.method);
      return 1;
    }
    uint64_t left = entry.coding.compressedSize, given = 0;
    decoding::DecodeBuffers buffers;
    status = decoding::DecodeStatus::kProgress;
    while (status == decoding::DecodeStatus::kProgress) {
      if (buffers.inSize == 0 && left > 0) {
        const size_t want = left < kChunk ? static_cast<size_t>(left) : kChunk;
        if (std::fread(in.data(), 1, want, file.get()) != want) return 1;
        buffers.in = in.data();
        buffers.inSize = want;
        left -= want;
      }
      buffers.inputEnds = left == 0;
      buffers.out = out.data();
      buffers.outSize = out.size();
      status = decoder->Decode(buffers);
      given += out.size() - buffers.outSize;
    }
    if (status != decoding::DecodeStatus::kEnd || given != entry.coding.uncompressedSize) {
      std::fprintf(stderr, "an entry of method %u failed to decode\n", entry.coding.method);
      return 1;
    }
    total += given;
  }
  std::printf("%zu entries, %llu bytes decoded\n", entries.size(), static_cast<unsigned long long>(total));
  return 0;
}
