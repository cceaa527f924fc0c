// processors_posix.cpp -- the process's CPU affinity on Linux and other POSIX systems.
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "processors.h"

namespace zrvarn::platform {

unsigned UsableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

}  // namespace zrvarn::platform
