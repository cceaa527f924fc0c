// extra_field.h -- the blocks of a record's extra field, one after another.
//
// Every reader of an extra field (the Zip64 values, the Unicode Path name,
// the extended timestamp) walks it the same way: a block is a 2-byte header
// id and a 2-byte data size, then its data; the walk ends where fewer bytes
// than a block header are left, or at a block whose data run past the field,
// since nothing after such a block can be placed. Pure, on bytes the caller
// has read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/common/zip_records.h"

namespace zrvarn {

struct ExtraBlock {
  uint16_t id = 0;
  const unsigned char* data = nullptr;
  size_t size = 0;
};

class ExtraBlocks {
 public:
  ExtraBlocks(const unsigned char* field, size_t size) : field_(field), size_(size) {}

  // The next block; false at the end of the walk.
  bool Next(ExtraBlock& block) {
    if (size_ - at_ < zip_records::kExtraBlockHeaderSize) return false;
    block.id = static_cast<uint16_t>(zip_records::ReadLittle(field_ + at_, 2));
    block.size = static_cast<size_t>(zip_records::ReadLittle(field_ + at_ + 2, 2));
    const size_t data = at_ + zip_records::kExtraBlockHeaderSize;
    if (block.size > size_ - data) {
      at_ = size_;
      return false;
    }
    block.data = field_ + data;
    at_ = data + block.size;
    return true;
  }

  // The first block with header id id, from where the walk stands; false when there is none.
  bool Find(uint16_t id, ExtraBlock& block) {
    while (Next(block)) {
      if (block.id == id) return true;
    }
    return false;
  }

 private:
  const unsigned char* field_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace zrvarn
