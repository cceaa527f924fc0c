/* consumer.c -- a host that links the installed library and frees its notice. */
#include <stdio.h>
#include <stdlib.h>

#include <ZR_Varn.h>

int main(void) {
  char* notice = GetVarnCopyright();
  if (notice == NULL) return 1;
  puts(notice);
  free(notice);
  return 0;
}
