// archive_extractor.h -- the worker behind the extraction export.
//
// Stateless: no data members; every method takes what it needs as arguments.
// Results are 0 or the archive library's negative codes (UNZ_*).
#pragma once

#include <unzip.h>

namespace zrvarn {

class ArchiveExtractor {
 public:
  // Extracts every entry of the archive at zipPath below destDir (a text prefix).
  int Extract(const char* zipPath, const char* destDir);
  // Visits every entry of an open archive in central-directory order.
  int ExtractAll(unzFile archive, const char* destDir, int extractWithoutPath, const char* password);
  // Extracts the entry on which archive stands.
  int ExtractCurrent(unzFile archive, const char* destDir, const int* extractWithoutPath, const char* password);
  // Creates every directory along path.
  int MakeDirPath(const char* path);
  // Creates one directory.
  int MakeDir(const char* path);
};

}  // namespace zrvarn
