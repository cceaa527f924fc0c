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
#include "src/common/handles.h"
#include "src/boundary/result.h"
#include "src/create/create.h"
#include "src/extract/archive/end_record.h"
#include "src/platform/platform.h"
#include "src/text/utf.h"

namespace zrvarn::cli {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

constexpr char kNotARegularFile[] = "not a regular file";

// Why path cannot be opened for reading; empty when it can. Only a regular
// file is opened: opening a FIFO would wait for a writer, and a device may
// change what it holds.
std::string OpenFailure(const std::string& path) {
  if (ZRIsFileExists(path.c_str()) == 0) {
    if (ZRIsFileOrDirExists(path.c_str()) != 0) return SystemText(EISDIR);
    if (ExistsAsSomethingElse(path)) return kNotARegularFile;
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

// Finds the first file of a walk that cannot be opened: the library's own
// walk (its order, its links, the directories it passes over), which packs
// the files it can open and stops at the first it cannot. Nothing but a
// regular file is opened, as the library opens them.
class FirstUnopenable final : public WalkSink {
 public:
  int Add(std::string name, const std::u16string& path, bool device) override {
    if (device) {
      why = kNotARegularFile;
    } else {
      errno = 0;
      UniqueFile file(platform::OpenFile(path.c_str(), u"rb"));
      if (file) return kOk;
      // ENXIO: opened, and found no regular file (a FIFO that the listing took for a file, as Wine's does).
      why = errno == ENXIO ? kNotARegularFile : SystemText(errno != 0 ? errno : ENOENT);
    }
    failed = std::move(name);
    return kFailure;
  }

  std::string failed;  // its entry name, empty while none was found
  std::string why;
};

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
  FirstUnopenable first;
  AddTreeEntries(first, path, name, epub ? u"mimetype" : nullptr);
  if (!first.failed.empty()) {
    return {"cannot read " + srcDir + "/" + first.failed + ": " + first.why + Keeps(target, before),
            kExitEntriesFailed};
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
