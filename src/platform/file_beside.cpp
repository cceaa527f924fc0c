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

namespace {

// Tries make (which creates what is wanted exclusively at the path it is
// given, false with errno on failure) at fresh names in the directory of
// target until one is free; the name made goes to createdPath.
template <typename Make>
bool MakeBeside(const std::string& target, std::string& createdPath, Make make) {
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
    if (make(candidate)) {
      createdPath = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

FILE* CreateFileBeside(const std::string& target, std::string& createdPath) {
  FILE* stream = nullptr;
  MakeBeside(target, createdPath, [&](const std::string& candidate) {
    // Recorded while it lives, so that a host ending its process on a signal can remove it.
    stream = temporary_files::Create(temporary_files::Current(), candidate,
                                     [&] { return platform::CreateNewFile(candidate, target); });
    return stream != nullptr;
  });
  return stream;
}

bool MakeLinkBeside(const std::string& target, const std::string& linkTarget, std::string& createdPath) {
  return MakeBeside(target, createdPath, [&](const std::string& candidate) {
    return temporary_files::Record(temporary_files::Current(), candidate,
                                   [&] { return platform::MakeSymbolicLink(candidate, linkTarget); });
  });
}

}  // namespace zrvarn
