// archive_summary.cpp -- the tool's summary line, summed over the listing's walk.
#include "archive_summary.h"

#include "archive_listing.h"
#include "src/extract/archive/directory_cursor.h"

namespace zrvarn::cli {

bool SummarizeArchive(const std::string& path, ArchiveSummary& summary) {
  summary = ArchiveSummary{};
  const auto add = [&summary](central_directory::Cursor& cursor) {
    ++summary.entries;
    summary.uncompressedBytes += cursor.record().uncompressedSize;
    return true;
  };
  return WalkArchive(path, add, summary.archiveBytes);
}

}  // namespace zrvarn::cli
