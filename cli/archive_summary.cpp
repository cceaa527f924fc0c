// archive_summary.cpp -- a reader of just enough of the ZIP format for the tool's summary line.
#include "archive_summary.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "ZR_Tool.h"

namespace zrvarn::cli {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

uint64_t Le(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

bool SeekTo(FILE* f, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Size of the file in bytes, or -1.
int64_t SizeOf(FILE* f) {
#if defined(_WIN32)
  return _fseeki64(f, 0, SEEK_END) == 0 ? _ftelli64(f) : -1;
#else
  return fseeko(f, 0, SEEK_END) == 0 ? static_cast<int64_t>(ftello(f)) : -1;
#endif
}

bool ReadAt(FILE* f, uint64_t offset, unsigned char* out, size_t size) {
  return SeekTo(f, offset) && std::fread(out, 1, size, f) == size;
}

}  // namespace

bool SummarizeArchive(const std::string& path, ArchiveSummary& summary) {
  std::unique_ptr<FILE, FileCloser> file(ZRfopen(path.c_str(), "rb"));
  if (!file) return false;
  const int64_t end = SizeOf(file.get());
  if (end < 22) return false;
  summary = ArchiveSummary{};
  summary.archiveBytes = static_cast<uint64_t>(end);

  // The end record, searched backwards over a comment of up to 65535 bytes.
  const uint64_t window = std::min<uint64_t>(summary.archiveBytes, 22 + 0xFFFF);
  std::vector<unsigned char> tail(window);
  if (!ReadAt(file.get(), summary.archiveBytes - window, tail.data(), tail.size())) return false;
  size_t eocd = tail.size();
  for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (Le(&tail[i], 4) == 0x06054B50) {
      eocd = i;
      break;
    }
  }
  if (eocd == tail.size()) return false;
  const uint64_t eocdOffset = summary.archiveBytes - window + eocd;
  uint64_t entries = Le(&tail[eocd + 10], 2);
  uint64_t cdSize = Le(&tail[eocd + 12], 4);
  uint64_t cdOffset = Le(&tail[eocd + 16], 4);

  unsigned char record[56];
  if (eocdOffset >= 20 && ReadAt(file.get(), eocdOffset - 20, record, 20) && Le(record, 4) == 0x07064B50) {
    const uint64_t zip64Offset = Le(record + 8, 8);
    if (ReadAt(file.get(), zip64Offset, record, 56) && Le(record, 4) == 0x06064B50) {
      entries = Le(record + 32, 8);
      cdSize = Le(record + 40, 8);
      cdOffset = Le(record + 48, 8);
    }
  }

  // Without Zip64 records, 0xFFFF entries may be any number from 65535 on:
  // the records are counted up to the directory's end, as extraction walks them.
  const bool overflowed = entries == 0xFFFF;
  if (!SeekTo(file.get(), cdOffset)) return false;
  std::vector<unsigned char> header(46);
  std::vector<unsigned char> variable;
  for (uint64_t read = 0; (overflowed || summary.entries < entries) && read + 46 <= cdSize; ++summary.entries) {
    if (std::fread(header.data(), 1, 46, file.get()) != 46 || Le(header.data(), 4) != 0x02014B50) return false;
    uint64_t size = Le(&header[24], 4);
    const size_t nameLength = Le(&header[28], 2), extraLength = Le(&header[30], 2),
                 commentLength = Le(&header[32], 2);
    variable.resize(nameLength + extraLength + commentLength);
    if (std::fread(variable.data(), 1, variable.size(), file.get()) != variable.size()) return false;
    if (size == 0xFFFFFFFF) {
      // The Zip64 extra field holds the true size first.
      for (size_t p = nameLength; p + 4 <= nameLength + extraLength;) {
        const uint64_t id = Le(&variable[p], 2), length = Le(&variable[p + 2], 2);
        if (id == 0x0001 && length >= 8 && p + 4 + 8 <= variable.size()) size = Le(&variable[p + 4], 8);
        p += 4 + length;
      }
    }
    summary.uncompressedBytes += size;
    read += 46 + variable.size();
  }
  return true;
}

}  // namespace zrvarn::cli
