/* c_header_test.c -- the public header compiles as C and the notice can be freed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZR_Varn.h"

int main(void) {
  int (ZR_VARN_CALL *create_epub)(const char*, const char*) = ZR_CreateEpubFromDir;
  int (ZR_VARN_CALL *create_zip)(const char*, const char*) = ZR_CreateZipFromDir;
  int (ZR_VARN_CALL *unzip)(const char*, const char*) = ZR_UnzipFileFromDir;
  char* notice = GetVarnCopyright();
  if (notice == NULL || strstr(notice, "ZR_Varn") == NULL) return 1;
  free(notice);
  return (create_epub && create_zip && unzip) ? 0 : 1;
}
