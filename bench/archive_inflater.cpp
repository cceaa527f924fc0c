// archive_inflater.cpp -- minizip finds the entries, zlib inflates them.
#include "archive_inflater.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <unzip.h>
#include <zlib.h>

namespace zrvarn::bench {
namespace {

// Both buffers have this size. It must fit in an unsigned int, because the calls to minizip and
// zlib cast it down.
constexpr size_t kChunk = 256 * 1024;

struct ArchiveCloser {
  void operator()(void* archive) const { unzClose(archive); }
};
using Archive = std::unique_ptr<void, ArchiveCloser>;

struct InflateStream {
  z_stream stream{};
  bool ready = false;
  // The negative window bits select raw deflate, which has no zlib header or trailer. The zeroed
  // z_stream gives zlib null allocator pointers, so it uses its own defaults.
  InflateStream() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~InflateStream() {
    if (ready) inflateEnd(&stream);
  }
  // A copy would share zlib's internal state and end it twice.
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
};

// One Walker serves the whole archive, so its buffers and inflate state are allocated once. It
// borrows the archive, sink and totals, which must outlive it, and Ready() must hold before the
// first Entry().
class Walker {
 public:
  Walker(unzFile archive, EntrySink& sink, InflateTotals& totals)
      : archive_(archive), sink_(sink), totals_(totals), in_(kChunk), out_(kChunk) {}

  bool Ready() const { return inflater_.ready; }

  // The current entry, start to end; the raw stream is closed on every path.
  bool Entry() {
    unz_file_info64 info;
    char name[65536];
    if (unzGetCurrentFileInfo64(archive_, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return Fail("unzGetCurrentFileInfo64");
    }
    // A ZIP name has at most 65535 bytes, and minizip adds no terminator when the name fills the
    // size it was given. A 65535-byte name therefore gets its terminator here, at index 65535.
    name[info.size_filename < sizeof name ? info.size_filename : sizeof name - 1] = '\0';
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(archive_, &method, &level, 1) != UNZ_OK) return Fail("unzOpenCurrentFile2");
    // The chain stops at the first false, so EndEntry() is not called after a failed copy and the
    // sink has to release what BeginEntry() acquired.
    const bool copied = sink_.BeginEntry(name) && Copy(method) && sink_.EndEntry();
    unzCloseCurrentFile(archive_);
    ++totals_.entries;
    return copied;
  }

 private:
  bool Copy(int method) {
    if (method != 0 && method != Z_DEFLATED) return Fail("an entry method other than stored or deflate");
    z_stream& z = inflater_.stream;
    // The previous entry left the state at its stream end; the reset makes it ready for a new
    // stream and keeps its memory.
    if (method == Z_DEFLATED) inflateReset(&z);
    int status = Z_OK;
    for (;;) {
      const int got = unzReadCurrentFile(archive_, in_.data(), static_cast<unsigned>(in_.size()));
      if (got < 0) return Fail("unzReadCurrentFile");
      // Zero means the entry's data are used up. Stored data may end anywhere, but deflate data
      // must have reached Z_STREAM_END.
      if (got == 0) return method == 0 || status == Z_STREAM_END || Fail("inflate: the entry's data ends early");
      if (method == 0) {
        totals_.bytesOut += static_cast<uint64_t>(got);
        if (!sink_.Write(in_.data(), static_cast<size_t>(got))) return false;
        continue;
      }
      z.next_in = in_.data();
      z.avail_in = static_cast<uInt>(got);
      while (z.avail_in > 0 && status != Z_STREAM_END) {
        z.next_out = out_.data();
        z.avail_out = static_cast<uInt>(out_.size());
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) return Fail("inflate");
        // With 62144 of the 262144 bytes still free, inflate produced 200000.
        const size_t produced = out_.size() - z.avail_out;
        totals_.bytesOut += produced;
        if (produced > 0 && !sink_.Write(out_.data(), produced)) return false;
      }
    }
  }

  static bool Fail(const char* what) {
    std::fprintf(stderr, "failed: %s\n", what);
    return false;
  }

  unzFile archive_;
  EntrySink& sink_;
  InflateTotals& totals_;
  InflateStream inflater_;
  std::vector<unsigned char> in_, out_;
};

}  // namespace

bool InflateArchive(const char* path, EntrySink& sink, InflateTotals& totals) {
  Archive archive(unzOpen64(path));
  if (!archive) {
    std::fprintf(stderr, "cannot open %s as a ZIP archive\n", path);
    return false;
  }
  // Declared after archive, so it is destroyed before the handle it borrows is closed.
  Walker walker(archive.get(), sink, totals);
  if (!walker.Ready()) {
    std::fprintf(stderr, "inflateInit2 failed\n");
    return false;
  }
  for (int step = unzGoToFirstFile(archive.get()); step != UNZ_END_OF_LIST_OF_FILE;
       step = unzGoToNextFile(archive.get())) {
    // Only the end-of-list code ends the walk normally, so a damaged directory is not mistaken for
    // its end.
    if (step != UNZ_OK) {
      std::fprintf(stderr, "cannot step to the next entry of %s (%d)\n", path, step);
      return false;
    }
    if (!walker.Entry()) return false;
  }
  return true;
}

}  // namespace zrvarn::bench
