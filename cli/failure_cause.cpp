// failure_cause.cpp -- the first cause of a failed pack or extraction that the tool can see.
#include "failure_cause.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "ZR_Tool.h"
#include "archive_testing.h"
#include "exit_status.h"
#include "handles.h"
#include "src/extract/archive/end_record.h"
#include "src/platform/platform.h"
#include "src/text/utf.h"

namespace zrvarn::cli {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

// Why path cannot be opened for reading; empty when it can. Only a regular
// file is opened: opening a FIFO would wait for a writer, and a device may
// change what it holds.
std::string OpenFailure(const std::string& path) {
  if (ZRIsFileExists(path.c_str()) == 0) {
    if (ZRIsFileOrDirExists(path.c_str()) != 0) return SystemText(EISDIR);
    if (ExistsAsSomethingElse(path)) return "not a regular file";
    // Nothing is there to wait on: the open tells why (missing, no permission on the way).
  }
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
  return before == TargetBefore::kFile ? "; " + target + " is left as it was"
                                       : "; the archive holds the entries before it and an empty entry of its name";
}

}  // namespace

bool ExistsAsSomethingElse(const std::string& path) {
  if (ZRIsFileOrDirExists(path.c_str()) != 0) return false;
  std::u16string wide;
  return text::Utf8ToUtf16(path, wide) && platform::IdOfPath(wide.c_str()).known;
}

Cause WhyPackingFailed(const std::string& srcDir, const std::string& target, bool epub, TargetBefore before) {
  if (ZRIsFileOrDirExists(srcDir.c_str()) == 0) {
    return {"cannot read " + srcDir + ": " + SystemText(ENOENT), kExitUnreadable};
  }
  if (ZRIsFileExists(srcDir.c_str()) != 0) return {srcDir + " is not a directory", kExitUnreadable};

  if (ZRIsFileOrDirExists(target.c_str()) != 0 && ZRIsFileExists(target.c_str()) == 0) {
    return {"cannot write " + target + ": " + SystemText(EISDIR), kExitCannotWrite};
  }
  if (ZRIsFileOrDirExists(ParentOf(target).c_str()) == 0) {
    return {"cannot write " + target + ": " + SystemText(ENOENT), kExitCannotWrite};
  }

  if (epub) {
    const std::string mimetype = srcDir + "/mimetype";
    const std::string why = OpenFailure(mimetype);
    if (!why.empty()) return {"cannot read " + mimetype + ": " + why + Keeps(target, before), kExitEntriesFailed};
  }
  std::u16string path;
  if (!text::Utf8ToUtf16(srcDir, path)) return {};
  std::u16string name;
  std::string failed;
  std::string why;
  if (FirstUnopenable(path, name, epub ? u"mimetype" : nullptr, failed, why)) {
    return {"cannot read " + srcDir + "/" + failed + ": " + why + Keeps(target, before), kExitEntriesFailed};
  }
  // Nothing to read was missing: the archive could not be written.
  return {std::string(), kExitCannotWrite};
}

namespace {

// What the archive's file and tail show as the cause, before any entry is
// looked at; empty when they show none. archive: how the line names it.
Cause ArchiveCause(const std::string& path, const std::string& archive) {
  const std::string why = OpenFailure(path);
  if (!why.empty()) return {"cannot read " + archive + ": " + why, kExitUnreadable};
  const std::optional<end_record::Tail> tail = end_record::ReadTail(path.c_str());
  if (!tail) return {"cannot read " + archive, kExitUnreadable};
  if (tail->fileSize == 0) return {archive + " is empty, not a ZIP archive", kExitUnreadable};
  const std::optional<end_record::EndRecord> end = end_record::FindEndRecord(*tail);
  if (!end) {
    return {archive + (StartsWithLocalHeader(path) ? " is truncated (no end record)"
                                                   : " is not a ZIP archive (no end record)"),
            kExitUnreadable};
  }
  // The last part of a split archive ends with a record on a disk after the first.
  if (end->diskNumber != 0 || end->centralDirectoryDisk != 0 || end->entriesOnDisk != end->entries) {
    return {archive + " is part of a split archive; join the parts first", kExitUnreadable};
  }
  if (!end_record::CentralDirectoryStart(*tail)) {
    return {archive + " is truncated (its central directory is cut off)", kExitUnreadable};
  }
  return {};
}

std::string Damaged(const std::string& archive) { return archive + ": its central directory is damaged"; }

}  // namespace

Cause WhyListingFailed(const std::string& path, const std::string& shown) {
  const std::string& archive = shown.empty() ? path : shown;
  const Cause cause = ArchiveCause(path, archive);
  if (!cause.line.empty()) return cause;
  return {Damaged(archive), kExitUnreadable};
}

Cause WhyExtractionFailed(const std::string& path, const std::string& shown,
                          const std::function<bool(const std::string&)>& counts) {
  const std::string& archive = shown.empty() ? path : shown;
  const Cause cause = ArchiveCause(path, archive);
  if (!cause.line.empty()) return cause;
  // The rest is the check's: the entry step's own reading of each entry, its
  // overlap rule and decoders, as `zrvarn test` reports them.
  const FirstFailure failure = FirstFailingEntry(path, counts);
  if (!failure.line.empty()) return {failure.line, failure.noMemory ? kExitNoMemory : kExitEntriesFailed};
  if (!failure.walked) return {Damaged(archive), kExitUnreadable};
  // Every entry is whole: what failed was on disk, as the library's line says.
  return {std::string(), kExitCannotWrite};
}

}  // namespace zrvarn::cli
