// archive_summary.h -- what an archive holds, read from its end records and central directory.
#pragma once

#include <cstdint>
#include <string>

namespace zrvarn::cli {

struct ArchiveSummary {
  uint64_t entries = 0;
  uint64_t uncompressedBytes = 0;  // sum of the entries' sizes
  uint64_t archiveBytes = 0;       // size of the archive file
};

// Reads the summary of the ZIP archive at path (UTF-8); false when it is no
// readable archive.
bool SummarizeArchive(const std::string& path, ArchiveSummary& summary);

}  // namespace zrvarn::cli
