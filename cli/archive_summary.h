// archive_summary.h -- what an archive holds, summed over the central records that the listing reads.
#pragma once

#include <cstdint>
#include <string>

namespace zrvarn::cli {

struct ArchiveSummary {
  uint64_t entries = 0;
  uint64_t uncompressedBytes = 0;  // sum of the entries' sizes
  uint64_t archiveBytes = 0;       // size of the archive file
};

// Reads the summary of the ZIP archive at path (UTF-8) as ListArchive reads
// its entries (archive_listing.h); false when it cannot be listed.
bool SummarizeArchive(const std::string& path, ArchiveSummary& summary);

}  // namespace zrvarn::cli
