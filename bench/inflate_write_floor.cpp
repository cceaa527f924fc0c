// inflate_write_floor.cpp -- the floor of extraction with its files: inflates
// every entry into its own file with plain open/write/close.
//
// Usage: zrvarn_inflate_write_floor ARCHIVE DEST_DIR
//
// What it adds to the inflate floor is the cost of the files themselves: one
// open, one write per inflated chunk, one close, and a directory made only
// when an open finds it missing (or for a directory entry). Entry names are
// trusted: this runs on the benchmark's own archives only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "archive_inflater.h"

namespace {

// Makes every directory along path (a directory path without a trailing '/').
void MakeDirectories(std::string path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    path[slash] = '\0';
    mkdir(path.c_str(), 0777);
    path[slash] = '/';
  }
  mkdir(path.c_str(), 0777);
}

class FileSink final : public zrvarn::bench::EntrySink {
 public:
  explicit FileSink(std::string dest) : dest_(std::move(dest)) {
    if (dest_.empty() || dest_.back() != '/') dest_ += '/';
  }
  ~FileSink() override {
    if (fd_ >= 0) close(fd_);
  }

  bool BeginEntry(const std::string& name) override {
    path_.assign(dest_).append(name);
    if (!name.empty() && name.back() == '/') {
      path_.pop_back();
      MakeDirectories(path_);
      return true;
    }
    fd_ = Open();
    if (fd_ < 0 && errno == ENOENT) {
      const size_t slash = path_.rfind('/');
      MakeDirectories(path_.substr(0, slash));
      fd_ = Open();
    }
    if (fd_ < 0) {
      std::fprintf(stderr, "cannot create %s\n", path_.c_str());
      return false;
    }
    return true;
  }

  bool Write(const unsigned char* data, size_t size) override {
    while (size > 0) {
      const ssize_t put = write(fd_, data, size);
      if (put <= 0) {
        std::fprintf(stderr, "cannot write %s\n", path_.c_str());
        return false;
      }
      data += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  }

  bool EndEntry() override {
    if (fd_ < 0) return true;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int Open() const { return open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

  std::string dest_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE DEST_DIR\n", argv[0]);
    return 2;
  }
  FileSink sink(argv[2]);
  zrvarn::bench::InflateTotals totals;
  if (!zrvarn::bench::InflateArchive(argv[1], sink, totals)) return 1;
  std::printf("%llu entries, %llu bytes written\n", static_cast<unsigned long long>(totals.entries),
              static_cast<unsigned long long>(totals.bytesOut));
  return 0;
}
