// file_beside.cpp -- a new file of a fresh name beside a target.
#include "file_beside.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform.h"
#include "temporary_files.h"

namespace zrvarn {

FILE* CreateFileBeside(const std::string& target, std::string& createdPath) {
  static std::atomic<uint32_t> counter{0};
  const size_t cut = target.find_last_of(platform::kWindowsPathRules ? "/\\" : "/");
  const std::string directory = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  // Names differ by the counter within a process and by the clock and the
  // counter's address across processes; a name that is taken all the same
  // only costs another try, as the file is created exclusively.
  const uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&counter)) << 16);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".zrvarn-%08x.tmp",
                  static_cast<unsigned>((seed ^ (seed >> 29)) + 0x9E3779B9u * ++counter));
    std::string candidate = directory + name;
    // Recorded while it lives, so that a host ending its process on a signal can remove it.
    FILE* stream = temporary_files::Create(temporary_files::Current(), candidate,
                                           [&] { return platform::CreateNewFile(candidate, target); });
    if (stream != nullptr) {
      createdPath = std::move(candidate);
      return stream;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace zrvarn
