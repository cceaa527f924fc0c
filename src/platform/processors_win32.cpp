// processors_win32.cpp -- the process's CPU affinity on Windows.
#include <windows.h>

#include "processors.h"

namespace zrvarn::platform {

unsigned UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

}  // namespace zrvarn::platform
