// frame.h -- the frame shared by the three working exports.
//
// A worker object lives on the export's own stack for one call; its method's
// result becomes 0 or -1. Null arguments are refused before any method runs,
// and nothing thrown inside reaches the host.
#pragma once

#include "src/boundary/result.h"

namespace zrvarn {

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

}  // namespace zrvarn
