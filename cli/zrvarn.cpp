// zrvarn.cpp -- command-line host of the library.
#include <cstdio>
#include <cstdlib>

#include "ZR_Varn.h"

int main() {
  char* notice = GetVarnCopyright();
  if (notice == nullptr) return 1;
  std::puts(notice);
  std::free(notice);
  return 0;
}
