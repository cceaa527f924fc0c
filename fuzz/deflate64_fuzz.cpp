// deflate64_fuzz.cpp -- fuzz target: the input is a Deflate64 stream, decoded whole and in pieces.
//
// Input: one byte choosing the input piece size, one the output room size,
// then the stream. It is decoded twice, once with everything at once and once
// in those pieces; both runs must end the same way (stream end, damaged data
// with the same reason, or input wanted), with the same bytes, within a
// bounded number of calls (damage may cut the bytes short at different
// places, never make them differ), and every call must keep its spans: never take
// more than it was given, never give more room than there was, and count
// what it gave. Output past kMaxOutput is not followed (a bomb only costs
// time).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/extract/decoding/deflate64.h"

namespace {

using zrvarn::decoding::Deflate64Buffers;
using zrvarn::decoding::Deflate64Inflater;
using zrvarn::decoding::Deflate64Status;

constexpr size_t kMaxOutput = size_t{1} << 20;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "deflate64_fuzz: %s\n", what);
  std::abort();
}

struct Run {
  Deflate64Status status = Deflate64Status::kOk;
  std::string error;
  std::string out;
};

Run Decode(const uint8_t* data, size_t size, size_t inStep, size_t outStep) {
  std::unique_ptr<Deflate64Inflater> inflater = Deflate64Inflater::Make();
  if (!inflater) Fail("no memory for a decoder");
  Run run;
  std::vector<unsigned char> room(outStep);
  size_t offset = 0;
  // Every call but the last takes a byte or gives one.
  const size_t maxCalls = size + kMaxOutput + 16;
  for (size_t calls = 0;; ++calls) {
    if (calls > maxCalls) Fail("no progress");
    Deflate64Buffers io;
    const size_t given = std::min(inStep, size - offset);
    io.nextIn = data + offset;
    io.availIn = given;
    io.nextOut = room.data();
    io.availOut = room.size();
    run.status = inflater->Inflate(io);
    if (io.availIn > given || io.nextIn != data + offset + (given - io.availIn)) Fail("input span broken");
    if (io.availOut > room.size() || io.nextOut != room.data() + (room.size() - io.availOut)) {
      Fail("output span broken");
    }
    offset += given - io.availIn;
    run.out.append(reinterpret_cast<const char*>(room.data()), room.size() - io.availOut);
    if (inflater->TotalOut() != run.out.size()) Fail("TotalOut differs from what was given");
    if (run.status == Deflate64Status::kStreamEnd || run.status == Deflate64Status::kDataError) break;
    if (run.status == Deflate64Status::kNeedInput) {
      if (io.availIn != 0) Fail("wants input with input left");
      if (offset == size) break;
    }
    if (run.out.size() >= kMaxOutput) break;
  }
  run.error = inflater->Error();
  if ((run.status == Deflate64Status::kDataError) != !run.error.empty()) Fail("error text and status disagree");
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const size_t kSteps[8] = {1, 2, 3, 7, 16, 17, 4096, 65537};
  const size_t inStep = kSteps[data[0] & 7];
  const size_t outStep = kSteps[data[1] & 7] + (data[1] >> 3);
  data += 2;
  size -= 2;
  const Run whole = Decode(data, size, size + 1, kMaxOutput);
  const Run pieces = Decode(data, size, inStep, outStep);
  const size_t common = std::min(whole.out.size(), pieces.out.size());
  if (whole.out.compare(0, common, pieces.out, 0, common) != 0) Fail("the bytes depend on the pieces");
  if (whole.out.size() < kMaxOutput && pieces.out.size() < kMaxOutput) {
    if (whole.status != pieces.status) Fail("the outcome depends on the pieces");
    if (whole.error != pieces.error) Fail("the reason depends on the pieces");
    // Damage is reported at once, with what was decoded before it perhaps not all handed out.
    if (whole.status != Deflate64Status::kDataError && whole.out.size() != pieces.out.size()) {
      Fail("the length depends on the pieces");
    }
  }
  return 0;
}
