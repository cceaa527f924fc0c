// decoder_memory.cpp -- counted allocation: each block carries its size in front of it.
#include "decoder_memory.h"

#include <cstdlib>
#include <cstring>

#include "src/platform/platform.h"

namespace zrvarn::decoding {
namespace {

// The size header, padded so that the block after it keeps malloc's alignment.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

// Blocks from this size on (bzip2's blocks, LZMA's dictionaries, PPMd's
// models, Zstandard's windows) take pages of their own from the system
// rather than the heap: on a worker thread the heap would take them from the
// thread's own arena, whose reservation glibc keeps after the thread ends,
// and a block given back then returns all its address space at once. Smaller
// ones (deflate's state, made for every entry) stay with the heap, which
// reuses them.
constexpr size_t kPagesFrom = size_t{1} << 20;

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
  unsigned char* block = static_cast<unsigned char*>(size >= kPagesFrom ? platform::MapPages(kHeader + size)
                                                                       : std::malloc(kHeader + size));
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
  if (size >= kPagesFrom) {
    platform::UnmapPages(start, kHeader + size);
  } else {
    std::free(start);
  }
  if (share_.budget != nullptr) share_.budget->Give(size);
}

}  // namespace zrvarn::decoding
