// deflate_floor.cpp -- the packing floor: deflates every file of a tree and keeps nothing.
//
// Usage: zrvarn_deflate_floor SOURCE_DIR
//
// Each file's bytes go through zlib at level 9 as a raw stream (window bits
// -15, memory level 8: what a ZIP entry's deflate data is made with), and the
// compressed bytes are counted and dropped. One deflate state serves every
// file (deflateReset between files), so the figure is zlib's own work plus
// reading the files, without any archive format or allocation per entry.
// Prints the file count, the bytes read and the bytes deflate produced.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <zlib.h>

namespace {

constexpr size_t kChunk = 256 * 1024;

struct DeflateStream {
  z_stream stream{};
  bool ready = false;
  DeflateStream() {
    ready = deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateStream() {
    if (ready) deflateEnd(&stream);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
};

struct Descriptor {
  int fd;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

struct Totals {
  uint64_t files = 0;
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
};

// Deflates one file to the end of its stream; false when it cannot be read.
bool DeflateFile(const std::filesystem::path& path, DeflateStream& deflater, std::vector<unsigned char>& in,
                 std::vector<unsigned char>& out, Totals& totals) {
  Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return false;
  z_stream& z = deflater.stream;
  deflateReset(&z);
  for (;;) {
    ssize_t got = read(file.fd, in.data(), in.size());
    if (got < 0) return false;
    const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    totals.bytesIn += static_cast<uint64_t>(got);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(got);
    int status;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = deflate(&z, flush);
      totals.bytesOut += out.size() - z.avail_out;
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) return status == Z_STREAM_END;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SOURCE_DIR\n", argv[0]);
    return 2;
  }
  DeflateStream deflater;
  if (!deflater.ready) {
    std::fprintf(stderr, "deflateInit2 failed\n");
    return 1;
  }
  std::vector<unsigned char> in(kChunk), out(kChunk);
  Totals totals;
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(argv[1], error), end;
  for (; !error && walk != end; walk.increment(error)) {
    if (!walk->is_regular_file(error)) continue;
    if (!DeflateFile(walk->path(), deflater, in, out, totals)) {
      std::fprintf(stderr, "cannot read %s\n", walk->path().c_str());
      return 1;
    }
    ++totals.files;
  }
  if (error) {
    std::fprintf(stderr, "cannot walk %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  std::printf("%llu files, %llu bytes in, %llu bytes deflated\n", static_cast<unsigned long long>(totals.files),
              static_cast<unsigned long long>(totals.bytesIn), static_cast<unsigned long long>(totals.bytesOut));
  return 0;
}
