// split_inflate.h -- one raw deflate stream decoded in chunks on several threads, with one decoder's bytes.
//
// The compressed stream is cut into chunks of about chunkBytes, each read
// with the next one (its span) when its guess is handed out, so that no
// more of the stream is held than the chunks in flight (SplitStream;
// SplitInflate for a stream whole in memory). Chunk 0 starts at bit 0; for each later chunk a worker looks,
// from the end of the chunk before it on, for the first place where a
// block could start (FindChunkStart) and decodes from there with the
// 32 KiB before it unknown (DecodeChunk): a back reference into that window
// comes out as a marker, the index of the byte it stands for. Every chunk
// decodes up to the first block start at or after its end, where the next
// chunk's search began, and reports that bit exactly.
//
// The calling thread then confirms the chunks in order: chunk i's guessed
// start must be where chunk i - 1 stopped, or chunk i is decoded again from
// there with its window known (a wrong guess costs time, never bytes). Once
// a chunk is confirmed, the 32 KiB before it are known: the last 32 KiB of
// the chunk are resolved at once, as the next chunk's window, and the rest
// of its markers are resolved on a worker, with the chunk's CRC-32, which
// zlib's crc32_combine joins to the stream's. Chunks reach the sink in order.
//
// The decoding here is strict as zlib's inflate is: whatever it refuses, or
// whatever it cannot do (a chunk's output past its bound, a chunk that
// runs on past the next chunk's bytes without a block start where it may
// end, no memory, a thread the system refuses), it never guesses at: SplitInflate stops with
// kFallBack and the bytes it gave so far, which are exactly the first bytes
// one decoder gives, and the caller lets one decoder decode the stream from
// its start, skipping those. A damaged stream thus ends with one decoder's
// outcome, since a chunk's error counts only once every chunk before it has
// been confirmed, and even then only leads to the fallback.
//
// Only stored and dynamic blocks are looked for: a fixed block's codes fit
// any bits. A chunk likewise ends only where a stored or dynamic block
// starts (or where the stream ends), so that a stream of fixed blocks alone
// is left to one decoder.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "memory_budget.h"

namespace zrvarn::decoding {

constexpr size_t kDeflateWindowSize = 32768;
// A stop bit for a chunk that decodes to the end of the stream.
constexpr uint64_t kNoStop = UINT64_MAX;
// The most symbols a guessed start's first block is decoded for: one that
// long (no writer makes such blocks) is taken as it is.
constexpr size_t kTrialSymbols = 1u << 20;

// Bytes of a raw deflate stream: those from offset on, up to the stream's
// end when ends is set. Bit positions count from bit 0 of the stream's
// first byte, lowest bit first, as deflate reads them, whatever the offset.
// A chunk decoded from a span that does not reach the stream's end says
// kNeedInput where it would need bytes past the span.
struct DeflateBytes {
  const unsigned char* data = nullptr;
  size_t size = 0;
  uint64_t offset = 0;
  bool ends = true;
};

// The first bit position p, fromBit <= p < untilBit, where a stored block
// (whose lengths agree) or a dynamic block (whose header zlib would accept)
// starts, and from where its block decodes without error to its end (or
// for kTrialSymbols symbols) whatever the 32 KiB before p are, followed by
// fixed blocks, if any, and then by the valid header of a stored or dynamic
// block, or by the stream's end at its last byte. False when there is none.
// A guess whose trial needs bytes past the span is taken.
bool FindChunkStart(DeflateBytes stream, uint64_t fromBit, uint64_t untilBit, uint64_t& found);

enum class ChunkStatus {
  kStopped,    // a stored or dynamic block starts at endBit, at or after the stop bit
  kStreamEnd,  // the last block ended at endBit
  kDamaged,    // what zlib's inflate would refuse, or the stream is cut short
  kTooLarge,   // the output passed maxSymbols
  kNeedInput,  // the decoding needs bytes past the span, which does not reach the stream's end
};

// Room for 16-bit symbols, grown without filling what is not yet written.
class SymbolBuffer {
 public:
  SymbolBuffer() = default;
  SymbolBuffer(SymbolBuffer&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) { other.size_ = 0; }
  SymbolBuffer& operator=(SymbolBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
    return *this;
  }
  size_t size() const { return size_; }
  uint16_t* data() { return data_.get(); }
  const uint16_t* data() const { return data_.get(); }
  uint16_t& operator[](size_t i) { return data_[i]; }
  uint16_t operator[](size_t i) const { return data_[i]; }
  // Room for size symbols, of which the first keep are kept; may throw std::bad_alloc.
  void Grow(size_t size, size_t keep) {
    std::unique_ptr<uint16_t[]> grown(new uint16_t[size]);
    if (keep > 0) std::memcpy(grown.get(), data_.get(), std::min(keep, size_) * sizeof(uint16_t));
    data_ = std::move(grown);
    size_ = size;
  }

 private:
  std::unique_ptr<uint16_t[]> data_;
  size_t size_ = 0;
};

struct DecodedChunk {
  ChunkStatus status = ChunkStatus::kDamaged;
  uint64_t startBit = 0;
  uint64_t endBit = 0;
  // symbols[0, prefix) stand for the window before the chunk: the known
  // bytes, or with an unknown window the markers 256 + k for k from 0 to
  // 32767 (byte k of the 32 KiB before the chunk, 0 the oldest).
  // symbols[prefix, end) are the chunk's output, bytes and markers.
  SymbolBuffer symbols;
  size_t prefix = 0;
  size_t end = 0;
};

// Decodes from startBit until a stored or dynamic block starts at or after
// stopBit, or the stream ends. knownWindow is null for an unknown 32 KiB
// window (markers), else the bytes decoded before startBit (the last 32 KiB
// of them; none at the stream's start). The symbols go into spare when it
// is large enough for a first guess at the output.
DecodedChunk DecodeChunk(DeflateBytes stream, uint64_t startBit, uint64_t stopBit,
                         const std::vector<unsigned char>* knownWindow, size_t maxSymbols,
                         SymbolBuffer spare = SymbolBuffer());

// The output of chunk as bytes, given the window before it: window holds
// the last known bytes (at most 32 KiB) before the chunk. False when a
// marker stands for a byte before the stream's start, which one decoder
// refuses as a distance too far back.
bool ResolveMarkers(const DecodedChunk& chunk, const std::vector<unsigned char>& window, size_t from, size_t to,
                    unsigned char* out);

struct SplitOptions {
  unsigned threads = 1;
  size_t chunkBytes = 512u << 10;  // compressed bytes per chunk
  // Output symbols a chunk may hold before kFallBack: 8 bytes for every
  // compressed one of a default chunk, about 13 MiB of memory in flight.
  size_t maxChunkSymbols = 4u << 20;
  // The split is declined (kFallBack with nothing given) when the first
  // chunks of a stream of several (four, or fewer when fewer are in
  // flight: as many as fit beside the one being confirmed) give fewer bytes
  // than this times their compressed bytes: stored or incompressible data,
  // which one decoder copies faster than the chunks can be found and
  // resolved. Nothing is given until they decided. 0 never declines.
  double minFirstChunkRatio = 1.1;
};

// On one thread the split decoder takes about three times as long as one
// decoder (ISA-L): it pays from about six workers on, and from a stream of
// sixteen chunks, so that every worker has chunks to guess ahead.
constexpr unsigned kSplitMinThreads = 6;
constexpr uint64_t kSplitMinChunks = 16;
constexpr uint64_t kSplitMinCompressedBytes = kSplitMinChunks * (512u << 10);

// Whether a stream of compressedSize bytes is worth splitting on threads workers.
inline bool SplitPays(uint64_t compressedSize, unsigned threads) {
  return threads >= kSplitMinThreads && compressedSize >= kSplitMinCompressedBytes;
}
// As SplitPays, for options.threads workers and chunks of options.chunkBytes.
inline bool SplitPays(uint64_t compressedSize, const SplitOptions& options) {
  return options.threads >= kSplitMinThreads && compressedSize >= kSplitMinChunks * options.chunkBytes;
}

// The options an entry is split with on threads workers: the defaults, but
// for chunks of the size that ZR_VARN_SPLIT_CHUNK names (bytes, from 4096
// on), which lets tests reach the split with small entries.
SplitOptions SplitOptionsFor(unsigned threads);

enum class SplitStatus {
  kEnd,       // the stream ended; every byte went to the sink
  kFallBack,  // decode the stream with one decoder, skipping the bytes given
  kStopped,   // the sink said stop
};

struct SplitReport {
  SplitStatus status = SplitStatus::kFallBack;
  uint64_t given = 0;   // bytes handed to the sink
  uint32_t crc = 0;     // their CRC-32
  uint64_t endBit = 0;  // after kEnd: where the last block ended
  unsigned chunks = 0;        // chunks confirmed
  unsigned wrongGuesses = 0;  // chunks whose guessed start was not where the one before stopped
  unsigned redone = 0;        // chunks decoded again from there: those, and guesses that needed more bytes
  bool declined = false;      // the first chunks' ratio was below minFirstChunkRatio
};

// Takes bytes in the stream's order; false to stop.
using SplitSink = std::function<bool(const unsigned char* data, size_t size)>;

// Reads count bytes of the stream from offset on into out; false when they cannot be read.
using SplitSource = std::function<bool(uint64_t offset, unsigned char* out, size_t count)>;

// The most memory one chunk in flight may hold: its span of compressed
// bytes (its chunk and the next), its symbols at two bytes each (and the
// half of them kept while they grow), and its resolved bytes.
size_t SplitChunkMemory(const SplitOptions& options);

// The split decoder pulled from: the compressed stream, of size bytes, is
// read through source on the calling thread, a guess's span at a time (no
// more of it is held than the chunks in flight), and the decoded bytes come
// out in order. The chunks in flight are as many as share grants, up to
// twice the threads and one more: each is counted at SplitChunkMemory,
// taken when the decoding starts and given back when the stream is done
// with; a share that grants fewer than four declines the split (kFallBack,
// nothing given). With the whole stream in memory, SplitInflate is this
// with a sink.
class SplitStream {
 public:
  enum class Status {
    kData,      // [data, data + size) are the next bytes, valid until the next call
    kEnd,       // the stream ended; every byte was given
    kFallBack,  // one decoder is to decode the stream, passing over the bytes given
  };

  SplitStream(uint64_t size, const SplitOptions& options, SplitSource source, MemoryShare share = MemoryShare());
  // Waits for the tasks running, joins the threads and gives the memory back.
  ~SplitStream();
  SplitStream(const SplitStream&) = delete;
  SplitStream& operator=(const SplitStream&) = delete;

  // The next bytes, at most most of them; never throws. A source that
  // fails, no memory or no thread end in kFallBack as damage does.
  Status Next(const unsigned char*& data, size_t& size, size_t most = SIZE_MAX);
  // What was given and counted so far: given and crc count the bytes of the
  // chunks begun (after kEnd or kFallBack, every byte given).
  const SplitReport& report() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// What the split streams of this process did, added up as each stream
// is done with: for the benchmark's figures, and for tests that must know
// the split was reached.
struct SplitTotals {
  uint64_t streams = 0;       // streams begun (not declined for memory)
  uint64_t chunks = 0;        // chunks confirmed
  uint64_t wrongGuesses = 0;
  uint64_t redone = 0;
  uint64_t fallBacks = 0;     // streams that said kFallBack, the declined ones included
  uint64_t declined = 0;
};
SplitTotals SplitTotalsSoFar();

// Decodes stream on options.threads workers (joined before it returns, on
// every path); never throws.
SplitReport SplitInflate(DeflateBytes stream, const SplitOptions& options, const SplitSink& sink);

}  // namespace zrvarn::decoding
