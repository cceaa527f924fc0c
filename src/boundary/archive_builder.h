// archive_builder.h -- the worker behind the two creation exports.
//
// Stateless: no data members; every method takes what it needs as arguments.
// One object lives on the stack of one call. CreateEpub and CreateZip return
// 0 or -1; AddFile and AddTree return 0, -1 for a source that failed, or
// kArchiveWriteFailed (create/create.h) once a failed archive-library call
// has been reported.
#pragma once

#include <zip.h>

namespace zrvarn {

// The archive being filled (its handle, its own file, its entry count);
// defined with the creation internals in create/create.h.
struct ArchiveTarget;

class ArchiveBuilder {
 public:
  // Packs srcDir into an EPUB container at epubPath: "mimetype" first, stored.
  int CreateEpub(const char* srcDir, const char* epubPath);
  // Packs srcDir into a ZIP archive at zipPath.
  int CreateZip(const char* srcDir, const char* zipPath);

  // Copies the file at path (UTF-8) into a new entry named entryName.
  int AddFile(ArchiveTarget& archive, const char* entryName, const char* path, int method, int level);
  // Adds every file below srcDir (UTF-8), deflated, under its relative path
  // after prefix (none: the bare relative path). A file named
  // excludedTopLevelName directly in srcDir is left out; deeper files of that
  // name are packed.
  int AddTree(ArchiveTarget& archive, const char* srcDir, const char16_t* prefix, const char* excludedTopLevelName);
};

}  // namespace zrvarn
