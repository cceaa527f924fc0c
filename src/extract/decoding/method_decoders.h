// method_decoders.h -- the factory of each method's decoder (entry_decoder.h).
//
// Each returns nullptr when memory runs out; none throws. Those whose
// libraries take allocation hooks count their memory against share
// (memory_budget.h).
#pragma once

#include <memory>

#include "entry_decoder.h"
#include "memory_budget.h"

namespace zrvarn::decoding {

std::unique_ptr<EntryDecoder> MakeStoredDecoder(const EntryCoding& coding);
std::unique_ptr<EntryDecoder> MakeShrinkDecoder(const EntryCoding& coding);
std::unique_ptr<EntryDecoder> MakeImplodeDecoder(const EntryCoding& coding);
std::unique_ptr<EntryDecoder> MakeDeflateDecoder(const EntryCoding& coding);
std::unique_ptr<EntryDecoder> MakeDeflate64Decoder(const EntryCoding& coding);
std::unique_ptr<EntryDecoder> MakeBzip2Decoder(const EntryCoding& coding, MemoryShare share);
std::unique_ptr<EntryDecoder> MakeLzmaDecoder(const EntryCoding& coding, MemoryShare share);
std::unique_ptr<EntryDecoder> MakeZstdDecoder(const EntryCoding& coding, MemoryShare share);
std::unique_ptr<EntryDecoder> MakeXzDecoder(const EntryCoding& coding, MemoryShare share);
std::unique_ptr<EntryDecoder> MakePpmdDecoder(const EntryCoding& coding, MemoryShare share);

}  // namespace zrvarn::decoding
