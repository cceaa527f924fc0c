/* msvc_host.c -- a host built the way Microsoft's tools build one: compiled
 * for the MSVC target and linked by an MSVC-compatible linker with /SAFESEH
 * against the SDK's ZR_Varn.lib, without any mingw-w64 runtime. It frees the
 * notice with msvcrt.dll's free, as the SDK's README asks. */
#include <ZR_Varn.h>

int __cdecl puts(const char* text);
void __cdecl free(void* block);

int __cdecl host_main(void) {
  char* notice = GetVarnCopyright();
  if (notice == 0) return 1;
  puts(notice);
  free(notice);
  return 0;
}
