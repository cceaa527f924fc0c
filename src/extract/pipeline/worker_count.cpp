// worker_count.cpp -- the workers that an archive's work pays for.
#include "worker_count.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "src/extract/archive/directory_cursor.h"

namespace zrvarn {

namespace {

// One thread makes, fills and closes a small file in about 30 us, and
// inflates and writes some 300 bytes a microsecond. Below about 2 ms of work
// a worker costs more than it takes off the walk: a 46-entry jar of 87 KB
// (1.7 ms) is quickest on the calling thread, a 105-entry wheel of 1.7 MB
// (8.7 ms) on four threads.
constexpr uint64_t kFileMicroseconds = 30;
constexpr uint64_t kBytesPerMicrosecond = 300;
constexpr uint64_t kWorkPerWorker = 2000;

// kWorkPerWorker, or ZR_VARN_WORK_PER_WORKER when it holds a number of
// microseconds (0: any work pays for every worker; the tests' runs at
// several thread counts set it, so that their small archives go through the
// workers too).
uint64_t WorkPerWorker() {
  const char* text = std::getenv("ZR_VARN_WORK_PER_WORKER");
  if (text == nullptr || *text < '0' || *text > '9') return kWorkPerWorker;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return *end == '\0' && value <= 60000000 ? value : kWorkPerWorker;
}

// The file entries of an archive and the bytes they decode to.
struct ArchiveWork {
  uint64_t files = 0;
  uint64_t bytes = 0;
  // The time the work takes one thread, in microseconds.
  uint64_t Microseconds() const { return files * kFileMicroseconds + bytes / kBytesPerMicrosecond; }
};

}  // namespace

unsigned WorkersForArchive(ArchiveReader& directory, const central_directory::Layout& layout, unsigned threads) {
  if (threads <= 1) return 0;
  const uint64_t each = WorkPerWorker();
  if (each == 0) return threads;
  const uint64_t enough = static_cast<uint64_t>(threads) * each;
  ArchiveWork work;
  central_directory::Cursor cursor(directory, layout);
  // A record that cannot be read ends the count: the walk stops there too,
  // or reads it again and goes on; what was counted is the work known.
  while (work.Microseconds() < enough && cursor.Next() == central_directory::Cursor::Step::kRecord) {
    const std::string_view name = cursor.storedName();
    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
    ++work.files;
    // A size past any real one (a damaged record) counts as enough.
    const uint64_t size = cursor.record().uncompressedSize;
    const uint64_t most = enough * kBytesPerMicrosecond;
    work.bytes = size >= most - std::min(work.bytes, most) ? most : work.bytes + size;
  }
  const uint64_t workers = std::min<uint64_t>(threads, work.Microseconds() / each);
  return workers < 2 ? 0 : static_cast<unsigned>(workers);
}

}  // namespace zrvarn
