// create_fixtures.h -- trees to pack, and ways to read back what was packed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace zrvarn::test {

struct TreeFile {
  std::string path;  // relative, "/" separators, UTF-8
  std::string content;
};

// Writes each file below root (parents made as needed).
void MakeTree(const fs::path& root, const std::vector<TreeFile>& files);

// The archive read through minizip's unzip API, in central-directory order:
// every entry's name and inflated data, and the count from the global info.
struct UnzipApiView {
  bool opened = false;
  uint64_t globalCount = 0;
  std::vector<std::pair<std::string, std::string>> entries;
  std::string error;  // first failing call, empty when every entry was read whole
};
UnzipApiView ReadWithUnzipApi(const std::string& archivePath);

// What zlib makes of data with the archive's deflate settings (level 9,
// raw, 32 KiB window, memory level 8, default strategy), fed in 102400-byte
// chunks; dataType receives the stream's text/binary judgement.
std::string RawDeflate9(const std::string& data, int* dataType);

// CRC-32 of data, by zlib.
uint32_t Crc32(const std::string& data);

// The independent readers that the archives are checked with.
enum class PeerReader { kUnzip, kPythonZipfile, kSevenZip, kBsdtar };
const char* PeerName(PeerReader reader);
// The command that must be on PATH for the reader.
const char* PeerCommand(PeerReader reader);
// Checks the archive with the reader: it must test every entry as good and
// list exactly expectedNames (in any order for readers that only count).
// Returns an empty string when it does, else what went wrong.
std::string PeerCheck(PeerReader reader, const std::string& archivePath, const std::vector<std::string>& expectedNames);

}  // namespace zrvarn::test
