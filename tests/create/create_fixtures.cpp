// create_fixtures.cpp -- trees to pack, and ways to read back what was packed.
#include "create_fixtures.h"

#include <algorithm>
#include <sstream>

#include <unzip.h>
#include <zlib.h>

namespace zrvarn::test {

// The root is made first, so an empty list still gives an existing empty directory. Tests that
// pack an empty source depend on this.
void MakeTree(const fs::path& root, const std::vector<TreeFile>& files) {
  fs::create_directories(root);
  for (const TreeFile& file : files) WriteFile(root / U8Path(file.path), file.content);
}

// Walks the entries with minizip and stops at the first failing call. Entries read before it stay
// in the view, so a caller must check that error is empty before it trusts the list to be
// complete.
UnzipApiView ReadWithUnzipApi(const std::string& archivePath) {
  UnzipApiView view;
  unzFile archive = unzOpen64(archivePath.c_str());
  if (archive == nullptr) {
    view.error = "unzOpen64";
    return view;
  }
  view.opened = true;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(archive, &global) != UNZ_OK) {
    view.error = "unzGetGlobalInfo64";
    unzClose(archive);
    return view;
  }
  view.globalCount = global.number_entry;
  for (int at = unzGoToFirstFile(archive); at == UNZ_OK; at = unzGoToNextFile(archive)) {
    unz_file_info64 info;
    // A ZIP name has at most 65535 bytes, so this buffer has room for the longest one and its
    // terminator; minizip adds the terminator only when the name is shorter than the buffer.
    char name[70000];
    if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      view.error = "unzGetCurrentFileInfo64";
      break;
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
      view.error = std::string("unzOpenCurrentFile ") + name;
      break;
    }
    std::string data;
    char buffer[65536];
    // Keeps the last read's result beyond the loop: 0 means the entry ended, a negative value is a
    // read or inflate error.
    int got;
    while ((got = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) data.append(buffer, got);
    // unzCloseCurrentFile checks the CRC once the whole entry was read.
    if (got < 0 || unzCloseCurrentFile(archive) != UNZ_OK) {
      view.error = std::string("reading ") + name;
      break;
    }
    view.entries.emplace_back(name, std::move(data));
  }
  // Also reached by the breaks above; unzClose closes an entry that is still open along with the
  // archive.
  unzClose(archive);
  return view;
}

// Negative window bits make zlib write raw deflate without a header or checksum, the form a ZIP
// entry holds. If zlib cannot start, the result is empty and dataType is left as it was.
std::string RawDeflate9(const std::string& data, int* dataType) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  std::string out;
  unsigned char chunk[65536];
  size_t fed = 0;
  int result = Z_OK;
  do {
    const size_t take = std::min<size_t>(102400, data.size() - fed);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    stream.avail_in = static_cast<uInt>(take);
    fed += take;
    // The last chunk carries Z_FINISH. 150000 bytes go in as 102400 with Z_NO_FLUSH and 47600 with
    // Z_FINISH; empty data finishes on the first pass, so the outer loop still ends.
    const int flush = fed == data.size() ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled output chunk may mean that more is waiting, so deflate is called again
    // until it leaves room.
    do {
      stream.next_out = chunk;
      stream.avail_out = sizeof chunk;
      result = deflate(&stream, flush);
      out.append(reinterpret_cast<char*>(chunk), sizeof chunk - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (result != Z_STREAM_END);
  if (dataType) *dataType = stream.data_type;
  deflateEnd(&stream);
  return out;
}

uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

const char* PeerName(PeerReader reader) {
  switch (reader) {
    case PeerReader::kUnzip: return "unzip";
    case PeerReader::kPythonZipfile: return "python_zipfile";
    case PeerReader::kSevenZip: return "7zz";
    case PeerReader::kBsdtar: return "bsdtar";
  }
  return "?";
}

const char* PeerCommand(PeerReader reader) {
  switch (reader) {
    case PeerReader::kUnzip: return "unzip";
    case PeerReader::kPythonZipfile: return "python3";
    case PeerReader::kSevenZip: return "7zz";
    case PeerReader::kBsdtar: return "bsdtar";
  }
  return "?";
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each name gets its own newline, so different lists cannot join to the same text: "ab" gives one
// line, "a" and "b" give two.
std::string Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += name + "\n";
  return joined;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Python's zipfile: testzip() reads every entry and checks its CRC; the names
// are printed as UTF-8 after them, as zipfile decoded them.
constexpr char kZipfileScript[] = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        print("BAD", bad)
        sys.exit(1)
    out = sys.stdout.buffer
    for info in z.infolist():
        out.write(info.filename.encode("utf-8") + b"\n")
)PY";

}  // namespace

// Each reader first has to accept the archive or list it without error, then its names or count
// are compared. The reader's own output goes into the returned text, so a failed test shows what
// the tool said.
std::string PeerCheck(PeerReader reader, const std::string& archivePath, const std::vector<std::string>& expectedNames) {
  const std::string quoted = ShellQuote(archivePath);
  const std::string count = std::to_string(expectedNames.size());
  std::string output;
  int status = -1;
  switch (reader) {
    case PeerReader::kUnzip: {
      status = RunCommand("LC_ALL=C.UTF-8 unzip -t " + quoted, &output);
      if (status != 0 || !Contains(output, "No errors detected")) return "unzip -t: " + output;
      // The status of a pipeline is that of tail, so a failing unzip is noticed by the missing
      // total line. The space before the count keeps an expected 1 from matching 11.
      status = RunCommand("LC_ALL=C.UTF-8 unzip -l " + quoted + " | tail -n 1", &output);
      const std::string files = expectedNames.size() == 1 ? " file" : " files";
      if (status != 0 || !Contains(output, " " + count + files)) return "unzip -l: " + output;
      return std::string();
    }
    case PeerReader::kPythonZipfile: {
      status = RunCommand("python3 -c " + ShellQuote(kZipfileScript) + " " + quoted, &output);
      if (status != 0) return "python zipfile: " + output;
      // Compares in archive order, so this reader also catches entries that are complete but in
      // the wrong order; the bsdtar check below sorts both sides and does not.
      if (Lines(output) != expectedNames) return "python zipfile names:\n" + output;
      return std::string();
    }
    case PeerReader::kSevenZip: {
      status = RunCommand("7zz t " + quoted, &output);
      if (status != 0 || !Contains(output, "Everything is Ok")) return "7zz t: " + output;
      // 7-Zip reports a lone file without a count line.
      if (expectedNames.size() > 1 && !Contains(output, "Files: " + count + "\n")) return "7zz count: " + output;
      return std::string();
    }
    case PeerReader::kBsdtar: {
      status = RunCommand("LC_ALL=C.UTF-8 bsdtar -tf " + quoted, &output);
      if (status != 0) return "bsdtar -tf: " + output;
      if (Sorted(Lines(output)) != Sorted(expectedNames)) return "bsdtar names:\n" + output;
      // Reading every entry's data to the void checks it decompresses.
      status = RunCommand("LC_ALL=C.UTF-8 bsdtar -xOf " + quoted + " >/dev/null", &output);
      if (status != 0) return "bsdtar -xOf: " + output;
      return std::string();
    }
  }
  return "unknown reader";
}

}  // namespace zrvarn::test
