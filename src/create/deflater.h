// deflater.h -- one raw deflate stream with the archive's settings, reused file after file.
#pragma once

#include <zlib.h>

namespace zrvarn {

// Level 9, method Z_DEFLATED, window bits -15 (raw, 32 KiB), memory level 8,
// Z_DEFAULT_STRATEGY: what minizip itself would use for a deflated entry.
// Made once per thread and reset per file, so an entry allocates no state.
class Deflater {
 public:
  // Throws std::bad_alloc when zlib cannot allocate its state.
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The stream, reset for a new file.
  z_stream& Start();

 private:
  z_stream stream_{};
};

}  // namespace zrvarn
