// decoder_memory.h -- the allocator that keeps one decoder's memory within its bound.
//
// libbz2, liblzma and libzstd all take allocation hooks (a function pair and
// an opaque pointer). Each decoder owns one DecoderMemory and hands it to its
// library, so every byte the library takes is counted against the limit
// (kMemoryLimit, or the largest PPMd model for that decoder), and
// a failure tells why: the stream asked for more than the limit allows (the
// entry is unsupported) or the heap had no more (the entry fails for want of
// memory). The bytes are also counted against the call's budget when the
// decoder is given one (memory_budget.h), which may make the allocation wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entry_decoder.h"
#include "memory_budget.h"

namespace zrvarn::decoding {

class DecoderMemory {
 public:
  explicit DecoderMemory(uint64_t limit = kMemoryLimit) : limit_(limit) {}
  explicit DecoderMemory(MemoryShare share, uint64_t limit = kMemoryLimit) : share_(share), limit_(limit) {}
  DecoderMemory(const DecoderMemory&) = delete;
  DecoderMemory& operator=(const DecoderMemory&) = delete;

  // size bytes, or nullptr when they would pass the limit, the budget refuses
  // them (the call ends, or the walk passed the entry) or malloc fails.
  void* Allocate(size_t size);
  // Takes back a block of Allocate (nullptr is fine).
  void Release(void* block);

  // The status a library's out-of-memory error stands for: kUnsupported once
  // a request passed the limit, otherwise kNoMemory.
  DecodeStatus MemoryFailure() const {
    return overLimit_ ? DecodeStatus::kUnsupported : DecodeStatus::kNoMemory;
  }
  bool overLimit() const { return overLimit_; }
  uint64_t inUse() const { return inUse_; }

 private:
  MemoryShare share_;
  uint64_t limit_;
  uint64_t inUse_ = 0;
  bool overLimit_ = false;
};

}  // namespace zrvarn::decoding
