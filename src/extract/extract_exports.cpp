// extract_exports.cpp -- the extraction export, on the shared export frame.
#include "ZR_Varn.h"
#include "src/boundary/archive_extractor.h"
#include "src/boundary/frame.h"

extern "C" {

ZR_VARN_API int ZR_VARN_CALL ZR_UnzipFileFromDir(const char* zipPath, const char* destDir) {
  return zrvarn::RunWorker(&zrvarn::ArchiveExtractor::Extract, zipPath, destDir);
}

}  // extern "C"
