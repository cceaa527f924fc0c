// output_buffer.cpp -- sizing an output file's stdio buffer to its entry.
#include "output_buffer.h"

#include <new>

#include "src/extract/archive/entry_data.h"

namespace zrvarn {
namespace {

// Largest buffer given to an output stream.
constexpr size_t kMaxStreamBufferSize = 256 * 1024;

}  // namespace

std::unique_ptr<char[]> SizeOutputBuffer(FILE* output, uint64_t entrySize) {
  if (entrySize <= EntryStream::kOutputBlockSize) {
    std::setvbuf(output, nullptr, _IONBF, 0);
    return nullptr;
  }
  const size_t size = entrySize < kMaxStreamBufferSize ? static_cast<size_t>(entrySize) : kMaxStreamBufferSize;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (buffer) std::setvbuf(output, buffer.get(), _IOFBF, size);
  return buffer;
}

}  // namespace zrvarn
