// archive_builder.h -- the worker behind the two creation exports.
//
// Stateless: no data members; every method takes what it needs as arguments
// and returns 0 or a failure code. One object lives on the stack of one call.
#pragma once

#include <zip.h>

namespace zrvarn {

class ArchiveBuilder {
 public:
  // Packs srcDir into an EPUB container at epubPath: "mimetype" first, stored.
  int CreateEpub(const char* srcDir, const char* epubPath);
  // Packs srcDir into a ZIP archive at zipPath.
  int CreateZip(const char* srcDir, const char* zipPath);

  // Copies the file at path (UTF-8) into a new entry named entryName.
  int AddFile(zipFile archive, const char* entryName, const char* path, int method, int level);
  // Adds every file below srcDir (UTF-8), deflated, under its relative path.
  int AddTree(zipFile archive, const char* srcDir, const char16_t* prefix, const char* excludedName);
};

}  // namespace zrvarn
