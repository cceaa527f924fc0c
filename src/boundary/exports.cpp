// exports.cpp -- the library's four exported functions.
//
// Each working export runs one method of a worker object that lives on its own
// stack and turns the method's result into 0 or -1. Nothing thrown inside may
// reach the host: every exception becomes -1.
#include "ZR_Varn.h"
#include "result.h"
#include "src/platform/platform.h"

namespace zrvarn {
namespace {

constexpr char kNotice[] =
    "ZR_Varn " ZR_VARN_VERSION " -- EPUB and ZIP packing and ZIP extraction. "
    "Copyright (c) 2026 the ZR_Varn developers.";

template <typename Worker>
int RunWorker(int (Worker::*method)(const char*, const char*), const char* first, const char* second) noexcept {
  if (first == nullptr || second == nullptr) return kFailure;
  try {
    Worker worker;
    return (worker.*method)(first, second) == kOk ? kOk : kFailure;
  } catch (...) {
    return kFailure;
  }
}

}  // namespace
}  // namespace zrvarn

extern "C" {

ZR_VARN_API char* ZR_VARN_CALL GetVarnCopyright(void) { return zrvarn::platform::DuplicateString(zrvarn::kNotice); }

}  // extern "C"
