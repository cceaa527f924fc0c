// decoder_memory.cpp -- counted allocation: each block carries its size in front of it.
#include "decoder_memory.h"

#include <cstdlib>
#include <cstring>

namespace zrvarn::decoding {
namespace {

// The size header, padded so that the block after it keeps malloc's alignment.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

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
