// address_space.h -- for tests that bound a child's address space: whether they can, and what it holds now.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZRVARN_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZRVARN_UNDER_SANITIZER 1
#endif
#endif

#if !defined(_WIN32)
#include <unistd.h>

#include <fstream>

namespace zrvarn::test {

// The process's address space in use, in bytes (from /proc/self/statm).
inline unsigned long long AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

}  // namespace zrvarn::test
#endif
