// liblzma_stream.h -- one liblzma decoding stream with counted memory, shared by the LZMA and XZ decoders.
#pragma once

#include <lzma.h>

#include "decoder_memory.h"
#include "entry_decoder.h"
#include "memory_budget.h"

namespace zrvarn::decoding {

class LiblzmaStream {
 public:
  explicit LiblzmaStream(MemoryShare share);
  ~LiblzmaStream();
  LiblzmaStream(const LiblzmaStream&) = delete;
  LiblzmaStream& operator=(const LiblzmaStream&) = delete;

  // The stream to hand to one of liblzma's decoder initialisers, with the
  // allocator already set; its result through Status.
  lzma_stream* stream() { return &stream_; }
  // The status of a liblzma result, for a decoder's set-up.
  DecodeStatus Status(lzma_ret code) const;

  // Runs lzma_code over the buffers and advances them.
  DecodeStatus Code(DecodeBuffers& buffers);

 private:
  DecoderMemory memory_;
  lzma_allocator allocator_{};
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace zrvarn::decoding
