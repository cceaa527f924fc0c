// assembly.cpp -- EPUB containers and ZIP archives from a directory tree.
#include <string>

#include "src/boundary/archive_builder.h"
#include "src/common/archive_file.h"
#include "create.h"
#include "src/common/handles.h"
#include "packing_target.h"
#include "src/boundary/result.h"
#include "src/boundary/tool_library.h"

namespace zrvarn {

namespace {

// The EPUB's first entry, stored, and the one file that its walk leaves out.
constexpr char kMimetypeName[] = "mimetype";

enum class Container { kEpub, kZip };

int Fill(ArchiveBuilder& builder, const char* srcDir, const PackingTarget& target, Container container,
         bool& opened);

// Creates the archive beside the target, fills it, closes it and moves it
// into place (PackingTarget). Once the archive is open it is closed on every
// path, so a failure leaves a finished archive holding what was added, at the
// target when none was there before. The result is kOk or kFailure.
int Assemble(ArchiveBuilder& builder, const char* srcDir, const char* targetPath, Container container) {
  if (ZRIsFileOrDirExists(srcDir) == 0 || targetPath == nullptr) return kFailure;

  PackingTarget target(targetPath);
  if (target.writePath().empty()) return kFailure;
  bool opened = false;
  const int packed = Fill(builder, srcDir, target, container, opened);
  // A target that could not be opened leaves nothing; the destructor removes the reserved name.
  if (!opened) return kFailure;
  return target.Finish(packed == kOk) ? packed : kFailure;
}

int Fill(ArchiveBuilder& builder, const char* srcDir, const PackingTarget& target, Container container,
         bool& opened) {
  const char* writePath = target.writePath().c_str();
  zlib_filefunc64_def definition = ArchiveWriteDefinition();
  ZipWriter writer(zipOpen2_64(writePath, APPEND_STATUS_CREATE, nullptr, &definition));
  if (!writer) return kFailure;
  opened = true;

  ArchiveTarget archive;
  archive.handle = writer.get();
  // Known only now that the file exists; the walk skips the archive and the
  // file it replaces if they lie inside the tree.
  archive.own.archive = platform::IdOfPath(ToolUtf8ToWide(writePath).get());
  archive.own.replaced = target.replaced();

  int added = kOk;
  if (container == Container::kEpub) {
    const std::string mimetypePath = std::string(srcDir) + "/" + kMimetypeName;
    added = builder.AddFile(archive, kMimetypeName, mimetypePath.c_str(), 0, 0);
  }
  if (added == kOk) {
    added = builder.AddTree(archive, srcDir, nullptr, container == Container::kEpub ? kMimetypeName : nullptr);
  }

  const int closed = writer.Close();
  if (closed != ZIP_OK) {
    if (added != kArchiveWriteFailed) ReportArchiveFailure(closed, "zipClose");
    return kFailure;
  }
  if (CompleteZip64EndRecords(writePath, archive.entries) != kOk) return kFailure;
  return added == kOk ? kOk : kFailure;
}

}  // namespace

int ArchiveBuilder::CreateEpub(const char* srcDir, const char* epubPath) {
  return Assemble(*this, srcDir, epubPath, Container::kEpub);
}

int ArchiveBuilder::CreateZip(const char* srcDir, const char* zipPath) {
  return Assemble(*this, srcDir, zipPath, Container::kZip);
}

}  // namespace zrvarn
