// archive_inflater.h -- walks a ZIP archive's entries and inflates each one into a sink.
//
// The extraction floors share this walk: minizip locates the entries and hands
// out each entry's raw deflate data (unzOpenCurrentFile2 in raw mode), and zlib
// inflates it here, through buffers large enough that inflate's fast path does
// nearly all the work. No CRC-32 is computed: the floor is inflate itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrvarn::bench {

// Receives the entries in central-directory order.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // A name ending in '/' is a directory entry; no data follows it.
  virtual bool BeginEntry(const std::string& name) = 0;
  virtual bool Write(const unsigned char* data, size_t size) = 0;
  virtual bool EndEntry() = 0;
};

struct InflateTotals {
  uint64_t entries = 0;
  uint64_t bytesOut = 0;
};

// Inflates every entry of the archive at path into sink. Prints what went
// wrong to standard error and returns false on the first failure.
bool InflateArchive(const char* path, EntrySink& sink, InflateTotals& totals);

}  // namespace zrvarn::bench
