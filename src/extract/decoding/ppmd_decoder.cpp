// ppmd_decoder.cpp -- method 98: PPMd var. I revision 1 through 7-Zip's PPMd8 decoder.
//
// The entry's data start with two bytes, little-endian: the model order less
// one (bits 0-3, order 2 to 16), the model size in MiB less one (bits 4-11)
// and the restoration method (bits 12-15: 0 restarts the model when its
// memory is full, 1 cuts it off; others are not decoded). The range-coded
// symbols follow. The writer ends them with an end mark; the entry's
// declared size ends the output in any case, and the CRC-32 decides. Every
// model the header can name (up to kPpmdLargestModel, which 7-Zip's -mx=9
// asks for past 8 MiB of input) is decoded: the decoder's memory is bounded
// by the largest, and counted against the call's budget like any other's.
//
// The model reads its input a byte at a time through a callback, which can
// neither wait nor fail: the decoder keeps the entry's bytes in a buffer of
// its own and decodes a symbol only while more bytes are buffered than one
// symbol can take (kSymbolMargin), or once no more input comes. Reading past
// the end of all input means the data are cut short. The model's memory
// comes from the decoder's counting allocator.
#include <Ppmd8.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "decoder_memory.h"
#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

constexpr size_t kHeaderSize = 2;
constexpr uint64_t kMiB = 1024 * 1024;
// The model size field's largest value names the largest model; Ppmd8_Alloc
// takes no more than the model (sizes of whole MiB need no alignment).
constexpr unsigned kModelSizeField = 0xFF;
static_assert((kModelSizeField + 1) * kMiB == kPpmdLargestModel, "the header names models up to the bound");
// Far more bytes than the range decoder takes for one symbol (at most a few
// bytes for each of the 17 contexts it may escape through).
constexpr size_t kSymbolMargin = 4096;
constexpr size_t kBufferSize = 64 * 1024;

class PpmdDecoder final : public EntryDecoder {
 public:
  PpmdDecoder(uint64_t size, MemoryShare share) : size_(size), memory_(share, kPpmdLargestModel) {
    reader_.vt.Read = ReadByte;
    reader_.owner = this;
    allocator_.vt.Alloc = Allocate;
    allocator_.vt.Free = Release;
    allocator_.memory = &memory_;
    Ppmd8_Construct(&model_);
    model_.Stream.In = &reader_.vt;
  }
  ~PpmdDecoder() override { Ppmd8_Free(&model_, &allocator_.vt); }
  PpmdDecoder(const PpmdDecoder&) = delete;
  PpmdDecoder& operator=(const PpmdDecoder&) = delete;

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    if (ended_) return DecodeStatus::kEnd;
    if (!modelReady_) {
      const DecodeStatus status = ReadHeader(buffers);
      if (status != DecodeStatus::kProgress || !modelReady_) return status;
    }
    Refill(buffers);
    const bool allHere = buffers.inputEnds && buffers.inSize == 0;
    if (!allHere && end_ - at_ < kSymbolMargin) return DecodeStatus::kProgress;
    if (!coderReady_) {
      if (!Ppmd8_Init_RangeDec(&model_) || overrun_) return DecodeStatus::kDamaged;
      Ppmd8_Init(&model_, order_, restoration_);
      coderReady_ = true;
    }
    // Decodes while the output has room and the buffer holds enough for a symbol.
    const size_t safe = allHere ? SIZE_MAX : end_ - kSymbolMargin;
    const size_t room = static_cast<size_t>(std::min<uint64_t>(buffers.outSize, size_ - written_));
    size_t given = 0;
    DecodeStatus status = DecodeStatus::kProgress;
    while (given < room && (allHere || at_ <= safe)) {
      const int symbol = Ppmd8_DecodeSymbol(&model_);
      if (overrun_ || symbol < -1) {
        status = DecodeStatus::kDamaged;
        break;
      }
      if (symbol < 0) {  // the end mark: the CRC-32 tells whether all came
        ended_ = true;
        status = DecodeStatus::kEnd;
        break;
      }
      buffers.out[given++] = static_cast<unsigned char>(symbol);
    }
    written_ += given;
    buffers.Advance(0, given);
    if (written_ == size_) {
      ended_ = true;
      return DecodeStatus::kEnd;
    }
    if (status == DecodeStatus::kProgress && allHere && given == 0 && buffers.outSize > 0) return DecodeStatus::kDamaged;
    return status;
  }

 private:
  struct Reader {
    IByteIn vt;
    PpmdDecoder* owner;
  };
  struct Allocator {
    ISzAlloc vt;
    DecoderMemory* memory;
  };

  static Byte ReadByte(IByteInPtr reader) {
    PpmdDecoder* self = reinterpret_cast<const Reader*>(reader)->owner;
    if (self->at_ < self->end_) return self->buffer_[self->at_++];
    self->overrun_ = true;
    return 0;
  }
  static void* Allocate(ISzAllocPtr allocator, size_t size) {
    return reinterpret_cast<const Allocator*>(allocator)->memory->Allocate(size);
  }
  static void Release(ISzAllocPtr allocator, void* block) {
    reinterpret_cast<const Allocator*>(allocator)->memory->Release(block);
  }

  // The two header bytes, then the model.
  DecodeStatus ReadHeader(DecodeBuffers& buffers) {
    const size_t count = std::min(buffers.inSize, kHeaderSize - headerSize_);
    std::memcpy(header_ + headerSize_, buffers.in, count);
    headerSize_ += count;
    buffers.Advance(count, 0);
    if (headerSize_ < kHeaderSize) {
      return buffers.inputEnds && buffers.inSize == 0 ? DecodeStatus::kDamaged : DecodeStatus::kProgress;
    }
    const unsigned value = header_[0] | (header_[1] << 8);
    order_ = (value & 0xF) + 1;
    const uint64_t modelSize = (((value >> 4) & kModelSizeField) + 1) * kMiB;
    restoration_ = value >> 12;
    if (order_ < PPMD8_MIN_ORDER) return DecodeStatus::kDamaged;
    if (restoration_ != PPMD8_RESTORE_METHOD_RESTART && restoration_ != PPMD8_RESTORE_METHOD_CUT_OFF) {
      return DecodeStatus::kUnsupported;
    }
    if (!Ppmd8_Alloc(&model_, static_cast<UInt32>(modelSize), &allocator_.vt)) return memory_.MemoryFailure();
    buffer_.reset(new (std::nothrow) unsigned char[kBufferSize + kSymbolMargin]);
    if (!buffer_) return DecodeStatus::kNoMemory;
    modelReady_ = true;
    return DecodeStatus::kProgress;
  }

  // Moves the unread bytes to the front and tops the buffer up from the input.
  void Refill(DecodeBuffers& buffers) {
    if (at_ > 0 && end_ - at_ < kSymbolMargin) {
      std::memmove(buffer_.get(), buffer_.get() + at_, end_ - at_);
      end_ -= at_;
      at_ = 0;
    }
    const size_t count = std::min(buffers.inSize, kBufferSize + kSymbolMargin - end_);
    std::memcpy(buffer_.get() + end_, buffers.in, count);
    end_ += count;
    buffers.Advance(count, 0);
  }

  const uint64_t size_;
  uint64_t written_ = 0;
  unsigned char header_[kHeaderSize] = {};
  size_t headerSize_ = 0;
  unsigned order_ = 0;
  unsigned restoration_ = 0;
  bool modelReady_ = false;
  bool coderReady_ = false;
  bool overrun_ = false;
  bool ended_ = false;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t at_ = 0;
  size_t end_ = 0;
  DecoderMemory memory_;
  Reader reader_{};
  Allocator allocator_{};
  CPpmd8 model_;
};

}  // namespace

std::unique_ptr<EntryDecoder> MakePpmdDecoder(const EntryCoding& coding, MemoryShare share) {
  std::unique_ptr<PpmdDecoder> decoder(new (std::nothrow) PpmdDecoder(coding.uncompressedSize, share));
  if (!decoder) return nullptr;
  return decoder;
}

}  // namespace zrvarn::decoding
