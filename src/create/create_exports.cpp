// create_exports.cpp -- the two creation exports, on the shared export frame.
#include "ZR_Varn.h"
#include "src/boundary/archive_builder.h"
#include "src/boundary/frame.h"

extern "C" {

ZR_VARN_API int ZR_VARN_CALL ZR_CreateEpubFromDir(const char* srcDir, const char* epubPath) {
  return zrvarn::RunWorker(&zrvarn::ArchiveBuilder::CreateEpub, srcDir, epubPath);
}

ZR_VARN_API int ZR_VARN_CALL ZR_CreateZipFromDir(const char* srcDir, const char* zipPath) {
  return zrvarn::RunWorker(&zrvarn::ArchiveBuilder::CreateZip, srcDir, zipPath);
}

}  // extern "C"
