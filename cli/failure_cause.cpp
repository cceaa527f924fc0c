// failure_cause.cpp -- the first cause of a failed pack or extraction that the tool can see.
#include "failure_cause.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <unzip.h>

#include "ZR_Tool.h"
#include "archive_file.h"
#include "handles.h"
#include "src/extract/current_entry.h"
#include "src/extract/decoding/entry_decoder.h"
#include "src/extract/end_record.h"
#include "src/text/printable.h"
#include "src/platform/platform.h"
#include "src/text/utf.h"

namespace zrvarn::cli {
namespace {

constexpr uint16_t kEncryptedFlag = 0x1;

std::string SystemText(int error) { return std::strerror(error); }

// Why path cannot be opened for reading; empty when it can.
std::string OpenFailure(const std::string& path) {
  errno = 0;
  UniqueFile file(ZRfopen(path.c_str(), "rb"));
  if (file) return std::string();
  return SystemText(errno != 0 ? errno : ENOENT);
}

// True when the file begins as a ZIP archive does, with a local header.
bool StartsWithLocalHeader(const std::string& path) {
  UniqueFile file(ZRfopen(path.c_str(), "rb"));
  char head[4] = {};
  return file && std::fread(head, 1, sizeof head, file.get()) == sizeof head && std::memcmp(head, "PK\x03\x04", 4) == 0;
}

std::string ParentOf(const std::string& path) {
  const size_t cut = path.find_last_of(platform::kWindowsPathRules ? "/\\" : "/");
  if (cut == std::string::npos) return ".";
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

// The first file of the walk below directory (UTF-16 path; name is the
// relative path so far) that cannot be opened, in the library's own order.
// The library packs files it can open and stops at the first it cannot.
bool FirstUnopenable(std::u16string& path, std::u16string& name, const char16_t* excluded, std::string& failed,
                     std::string& why) {
  const std::unique_ptr<platform::DirEnumeration> listing = platform::DirEnumeration::Open(path.c_str());
  if (!listing) return false;
  const size_t pathLength = path.size();
  const size_t nameLength = name.size();
  platform::DirEntry entry;
  bool found = false;
  while (!found && listing->Next(entry)) {
    if (entry.name == u"." || entry.name == u"..") continue;
    path.append(1, u'/').append(entry.name);
    if (nameLength != 0) name.append(1, u'/');
    name.append(entry.name);
    if (entry.attributes & platform::kAttributeDirectory) {
      found = FirstUnopenable(path, name, nullptr, failed, why);
    } else if ((excluded == nullptr || entry.name != excluded) && (entry.attributes & platform::kAttributeDevice) == 0) {
      errno = 0;
      UniqueFile file(platform::OpenFile(path.c_str(), u"rb"));
      if (!file) {
        failed = platform::EntryNameBytes(name.c_str());
        why = SystemText(errno != 0 ? errno : ENOENT);
        found = true;
      }
    }
    path.resize(pathLength);
    name.resize(nameLength);
  }
  return found;
}

std::string Keeps(const std::string& target, TargetBefore before) {
  return before == TargetBefore::kFile ? "; " + target + " is left as it was" : "; the archive holds the entries before it";
}

// The first entry that extraction cannot have written: its name and why.
std::string FirstFailedEntry(const std::string& archivePath) {
  zlib_filefunc64_def definition = ArchiveFileDefinition();
  UnzipReader archive(unzOpen2_64(archivePath.c_str(), &definition));
  if (!archive) return std::string();
  std::vector<unsigned char> buffer(64 * 1024);
  for (int step = unzGoToFirstFile(archive.get()); step == UNZ_OK; step = unzGoToNextFile(archive.get())) {
    unz_file_info64 info{};
    std::string entry;
    if (ReadCurrentEntry(archive.get(), info, entry) != UNZ_OK) return "the central directory is damaged";
    const std::string prefix = "cannot extract " + text::Printable(entry) + ": ";
    if (info.flag & kEncryptedFlag) return prefix + "encrypted";
    if (!decoding::IsDecodedMethod(static_cast<uint16_t>(info.compression_method))) {
      return prefix + "method " + std::to_string(info.compression_method) + ", which this build does not decode";
    }
    // minizip decodes stored and deflated data and checks their CRC-32 at
    // the close; the data of other methods are the library's decoders' and
    // are not looked at here.
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) continue;
    if (unzOpenCurrentFile(archive.get()) != UNZ_OK) return prefix + "damaged data";
    int got = 0;
    while ((got = unzReadCurrentFile(archive.get(), buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
    }
    const int closed = unzCloseCurrentFile(archive.get());
    if (got < 0) return prefix + "damaged data";
    if (closed == UNZ_CRCERROR) return prefix + "CRC-32 mismatch";
    if (closed != UNZ_OK) return prefix + "damaged data";
  }
  return std::string();
}

}  // namespace

std::string WhyPackingFailed(const std::string& srcDir, const std::string& target, bool epub, TargetBefore before) {
  if (ZRIsFileOrDirExists(srcDir.c_str()) == 0) return "cannot read " + srcDir + ": " + SystemText(ENOENT);
  if (ZRIsFileExists(srcDir.c_str()) != 0) return srcDir + " is not a directory";

  if (ZRIsFileOrDirExists(target.c_str()) != 0 && ZRIsFileExists(target.c_str()) == 0) {
    return "cannot write " + target + ": " + SystemText(EISDIR);
  }
  if (ZRIsFileOrDirExists(ParentOf(target).c_str()) == 0) return "cannot write " + target + ": " + SystemText(ENOENT);

  if (epub) {
    const std::string mimetype = srcDir + "/mimetype";
    const std::string why = OpenFailure(mimetype);
    if (!why.empty()) return "cannot read " + mimetype + ": " + why + Keeps(target, before);
  }
  std::u16string path;
  if (!text::Utf8ToUtf16(srcDir, path)) return std::string();
  std::u16string name;
  std::string failed;
  std::string why;
  if (FirstUnopenable(path, name, epub ? u"mimetype" : nullptr, failed, why)) {
    return "cannot read " + srcDir + "/" + failed + ": " + why + Keeps(target, before);
  }
  return std::string();
}

std::string WhyExtractionFailed(const std::string& archive) {
  const std::string why = OpenFailure(archive);
  if (!why.empty()) return "cannot read " + archive + ": " + why;
  const std::optional<end_record::Tail> tail = end_record::ReadTail(archive.c_str());
  if (!tail) return "cannot read " + archive;
  if (tail->fileSize == 0) return archive + " is empty, not a ZIP archive";
  if (!end_record::FindEndRecord(*tail)) {
    return archive + (StartsWithLocalHeader(archive) ? " is truncated (no end record)"
                                                     : " is not a ZIP archive (no end record)");
  }
  if (!end_record::CentralDirectoryStart(*tail)) return archive + " is truncated (its central directory is cut off)";
  return FirstFailedEntry(archive);
}

}  // namespace zrvarn::cli
