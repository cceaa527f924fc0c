/* c_header_test.c -- the public header compiles as C and the notice can be freed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZR_Varn.h"

int main(void) {
  char* notice = GetVarnCopyright();
  if (notice == NULL || strstr(notice, "ZR_Varn") == NULL) return 1;
  free(notice);
  return 0;
}
