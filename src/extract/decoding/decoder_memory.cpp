// decoder_memory.cpp -- counted allocation: each block carries its size in front of it.
#include "decoder_memory.h"

#include <cstdlib>
#include <cstring>

#include "src/platform/platform.h"

namespace zrvarn::decoding {
namespace {

// The size header, padded so that the block after it keeps malloc's alignment.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

// Blocks from this size on (PPMd's models, LZMA's dictionaries) are offered
// huge pages: they span several, and are read all over.
constexpr size_t kHugePagesFrom = size_t{4} << 20;

}  // namespace

void* DecoderMemory::Allocate(size_t size) {
  if (size > limit_ || inUse_ + size > limit_ || size > SIZE_MAX - kHeader) {
    overLimit_ = true;
    return nullptr;
  }
  if (share_.budget != nullptr && !share_.budget->Take(share_.entry, size)) return nullptr;
  unsigned char* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (block == nullptr) {
    if (share_.budget != nullptr) share_.budget->Give(size);
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  if (size >= kHugePagesFrom) platform::AdviseHugePages(block, kHeader + size);
  inUse_ += size;
  return block + kHeader;
}

void DecoderMemory::Release(void* block) {
  if (block == nullptr) return;
  unsigned char* start = static_cast<unsigned char*>(block) - kHeader;
  size_t size = 0;
  std::memcpy(&size, start, sizeof size);
  inUse_ -= size;
  std::free(start);
  if (share_.budget != nullptr) share_.budget->Give(size);
}

}  // namespace zrvarn::decoding
