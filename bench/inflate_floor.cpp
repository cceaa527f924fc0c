// inflate_floor.cpp -- the extraction floor: inflates every entry of an archive and keeps nothing.
//
// Usage: zrvarn_inflate_floor ARCHIVE
#include <cstdio>

#include "archive_inflater.h"

namespace {

class DiscardSink final : public zrvarn::bench::EntrySink {
 public:
  bool BeginEntry(const std::string&) override { return true; }
  bool Write(const unsigned char*, size_t) override { return true; }
  bool EndEntry() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 2;
  }
  DiscardSink sink;
  zrvarn::bench::InflateTotals totals;
  if (!zrvarn::bench::InflateArchive(argv[1], sink, totals)) return 1;
  std::printf("%llu entries, %llu bytes inflated\n", static_cast<unsigned long long>(totals.entries),
              static_cast<unsigned long long>(totals.bytesOut));
  return 0;
}
