// assembly.cpp -- EPUB containers and ZIP archives from a directory tree.
#include <string>

#include "archive_builder.h"
#include "archive_file.h"
#include "create.h"
#include "handles.h"
#include "result.h"
#include "tool_library.h"

namespace zrvarn {

namespace {

// The EPUB's first entry, stored, and the one file that its walk leaves out.
constexpr char kMimetypeName[] = "mimetype";

enum class Container { kEpub, kZip };

// Creates the target, fills it and closes it. Once the target is open it is
// closed on every path, so a failure leaves a finished archive holding what
// was added. The result is kOk or kFailure.
int Assemble(ArchiveBuilder& builder, const char* srcDir, const char* targetPath, Container container) {
  if (ZRIsFileOrDirExists(srcDir) == 0) return kFailure;

  zlib_filefunc64_def definition = ArchiveWriteDefinition();
  ZipWriter writer(zipOpen2_64(targetPath, APPEND_STATUS_CREATE, nullptr, &definition));
  if (!writer) return kFailure;

  ArchiveTarget archive;
  archive.handle = writer.get();
  // Known only now that the file exists; the walk skips it if it lies inside the tree.
  archive.file = platform::IdOfPath(ToolUtf8ToWide(targetPath).get());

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
  if (CompleteZip64EndRecords(targetPath, archive.entries) != kOk) return kFailure;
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
