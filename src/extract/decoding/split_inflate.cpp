// split_inflate.cpp -- deflate decoding from any block start into 16-bit symbols, and the chunks' confirmation.
#include "split_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "huffman_code.h"
#include "src/common/checksum.h"

namespace zrvarn::decoding {
namespace {

using namespace huffman;

constexpr unsigned kLitRootBits = 10;
constexpr unsigned kDistRootBits = 8;
constexpr unsigned kCodeLengthBits = 7;
constexpr size_t kLitTableSize = (size_t{1} << kLitRootBits) + 288 * (size_t{1} << (15 - kLitRootBits));
constexpr size_t kDistTableSize = (size_t{1} << kDistRootBits) + 32 * (size_t{1} << (15 - kDistRootBits));
constexpr unsigned kMaxMatch = 258;
// Room kept free after the output: a match, and what its copy may write past its end.
constexpr size_t kRoom = kMaxMatch + 16;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

uint32_t LiteralEntry(unsigned symbol) {
  if (symbol < 256) return Entry(kLiteral, symbol, 0);
  if (symbol == 256) return Entry(kEndOfBlock, 0, 0);
  if (symbol < 286) return Entry(kBase, kLengthBase[symbol - 257], kLengthExtra[symbol - 257]);
  return Entry(kInvalid, 0, 0);  // 286 and 287 have fixed codes but no meaning
}
uint32_t DistanceEntry(unsigned symbol) {
  if (symbol < 30) return Entry(kBase, kDistanceBase[symbol], kDistanceExtra[symbol]);
  return Entry(kInvalid, 0, 0);  // 30 and 31 likewise
}
uint32_t CodeLengthEntry(unsigned symbol) { return Entry(kLiteral, symbol, 0); }

// The stream's bits from any bit on. Past the last byte it reads zeros and
// counts them, so that a stream cut short is seen once its bits are used.
class BitReader {
 public:
  BitReader(DeflateBytes stream, uint64_t bit)
      : data_(stream.data), size_(stream.size), base_(stream.offset * 8), ends_(stream.ends) {
    Seek(bit);
  }

  // To the stream's bit (not before the span).
  void Seek(uint64_t streamBit) {
    const uint64_t bit = streamBit - std::min(streamBit, base_);
    bits_ = 0;
    count_ = 0;
    next_ = static_cast<size_t>(std::min<uint64_t>(bit >> 3, size_ + 1));
    Refill();
    Drop(static_cast<unsigned>(bit & 7));
  }
  // At least 56 bits held.
  void Refill() {
    if (next_ + 8 <= size_) {
      bits_ |= LoadLittleEndian64(data_ + next_) << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      if (next_ < size_) bits_ |= uint64_t{data_[next_]} << count_;
      ++next_;
      count_ += 8;
    }
  }
  uint64_t bits() const { return bits_; }
  void Drop(unsigned count) {
    bits_ >>= count;
    count_ -= count;
  }
  uint64_t Position() const { return base_ + uint64_t{next_} * 8 - count_; }
  // More bits were used than the stream has.
  bool Overrun() const { return next_ > size_ && uint64_t{next_} * 8 - count_ > uint64_t{size_} * 8; }
  // Whether a failure at the stream's bit may come of the span's end: the
  // longest header (some 600 bytes) could have reached past it.
  bool MayNeedInput(uint64_t streamBit) const {
    return !ends_ && (Overrun() || (streamBit - std::min(streamBit, base_)) / 8 + 600 > size_);
  }
  uint64_t base() const { return base_; }
  bool NearEnd() const { return next_ > size_; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const unsigned char* data_;
  size_t size_;
  uint64_t base_;  // the span's first bit in the stream
  bool ends_;
  size_t next_ = 0;  // the next byte of the span to load
  uint64_t bits_ = 0;
  unsigned count_ = 0;
};

enum class BlockKind { kStored, kFixed, kDynamic, kInvalid };

struct Tables {
  uint32_t literal[kLitTableSize];
  uint32_t distance[kDistTableSize];
  uint32_t codeLength[size_t{1} << kCodeLengthBits];
  bool fixedLoaded = false;
};

// Reads the block header at the reader, with zlib's rules: builds the
// tables of a Huffman block, and leaves the reader at a stored block's
// first byte with its length in storedLength.
BlockKind ReadHeader(BitReader& reader, Tables& tables, bool& last, unsigned& storedLength) {
  reader.Refill();
  const uint64_t head = reader.bits();
  last = (head & 1) != 0;
  const unsigned type = (head >> 1) & 3;
  if (type == 3) return BlockKind::kInvalid;
  if (type == 0) {
    const uint64_t at = (reader.Position() + 3 + 7) & ~uint64_t{7};
    reader.Seek(at);
    const uint64_t lengths = reader.bits();
    const unsigned length = lengths & 0xFFFF;
    if (length != (~(lengths >> 16) & 0xFFFF)) return BlockKind::kInvalid;
    reader.Drop(32);
    storedLength = length;
    return BlockKind::kStored;
  }
  if (type == 1) {
    reader.Drop(3);
    if (!tables.fixedLoaded) {
      uint8_t lengths[288];
      std::fill(lengths, lengths + 144, 8);
      std::fill(lengths + 144, lengths + 256, 9);
      std::fill(lengths + 256, lengths + 280, 7);
      std::fill(lengths + 280, lengths + 288, 8);
      BuildTable(lengths, 288, kLitRootBits, tables.literal, kLitTableSize, LiteralEntry, true);
      std::fill(lengths, lengths + 32, 5);
      BuildTable(lengths, 32, kDistRootBits, tables.distance, kDistTableSize, DistanceEntry, true);
      tables.fixedLoaded = true;
    }
    return BlockKind::kFixed;
  }
  // Dynamic: 3 + 14 bits of counts, then up to 19 code lengths of 3 bits.
  const unsigned literalCount = 257 + ((head >> 3) & 0x1F);
  const unsigned distanceCount = 1 + ((head >> 8) & 0x1F);
  const unsigned codeLengthCount = 4 + ((head >> 13) & 0xF);
  if (literalCount > 286 || distanceCount > 30) return BlockKind::kInvalid;
  reader.Drop(17);
  reader.Refill();
  uint8_t lengths[288 + 32] = {};
  // The code-length code must be complete: sum the code space first, the
  // cheap test that most wrong guesses of a block start fail. Its up to 57
  // bits are read in two refills.
  unsigned space = 0;
  for (unsigned i = 0; i < codeLengthCount; ++i) {
    if (i == 10) reader.Refill();
    const unsigned length = reader.bits() & 7;
    reader.Drop(3);
    lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(length);
    if (length != 0) space += 128u >> length;
  }
  if (space != 128) return BlockKind::kInvalid;
  uint64_t bits;
  if (!BuildTable(lengths, 19, kCodeLengthBits, tables.codeLength, size_t{1} << kCodeLengthBits, CodeLengthEntry,
                  true)) {
    return BlockKind::kInvalid;
  }
  tables.fixedLoaded = false;
  const unsigned total = literalCount + distanceCount;
  unsigned read = 0;
  while (read < total) {
    reader.Refill();
    bits = reader.bits();
    const uint32_t entry = tables.codeLength[LowBits(bits, kCodeLengthBits)];
    reader.Drop(CodeLength(entry));
    const unsigned symbol = ValueOf(entry);
    if (symbol < 16) {
      lengths[read++] = static_cast<uint8_t>(symbol);
      continue;
    }
    bits = reader.bits();
    unsigned repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      if (read == 0) return BlockKind::kInvalid;
      value = lengths[read - 1];
      repeat = 3 + (bits & 3);
      reader.Drop(2);
    } else if (symbol == 17) {
      repeat = 3 + (bits & 7);
      reader.Drop(3);
    } else {
      repeat = 11 + (bits & 0x7F);
      reader.Drop(7);
    }
    if (repeat > total - read) return BlockKind::kInvalid;
    std::fill(lengths + read, lengths + read + repeat, value);
    read += repeat;
  }
  if (reader.Overrun()) return BlockKind::kInvalid;
  if (lengths[256] == 0) return BlockKind::kInvalid;
  if (!BuildTable(lengths, literalCount, kLitRootBits, tables.literal, kLitTableSize, LiteralEntry, false)) {
    return BlockKind::kInvalid;
  }
  if (!BuildTable(lengths + literalCount, distanceCount, kDistRootBits, tables.distance, kDistTableSize,
                  DistanceEntry, false)) {
    return BlockKind::kInvalid;
  }
  return BlockKind::kDynamic;
}

// The decoding itself, into out[prefix, ...): at most maxSymbols symbols.
class ChunkInflater {
 public:
  ChunkInflater(DeflateBytes stream, uint64_t startBit) : reader_(stream, startBit) {}

  // With trial, stored blocks are passed over, not output.
  ChunkStatus Run(uint64_t stopBit, size_t maxSymbols, SymbolBuffer& out, size_t prefix, size_t& end,
                  uint64_t& endBit, bool trial = false) {
    const size_t limit = prefix + std::min(maxSymbols, SIZE_MAX / 8);
    size_t pos = prefix;
    bool last = false;
    ChunkStatus status;
    for (;;) {
      const uint64_t blockStart = reader_.Position();
      if (reader_.Overrun()) {
        status = reader_.MayNeedInput(blockStart) ? ChunkStatus::kNeedInput : ChunkStatus::kDamaged;
        break;
      }
      if (last) {
        endBit = blockStart;
        status = ChunkStatus::kStreamEnd;
        break;
      }
      unsigned storedLength = 0;
      const BlockKind kind = ReadHeader(reader_, *tables_, last, storedLength);
      if (kind == BlockKind::kInvalid) {
        status = reader_.MayNeedInput(blockStart) ? ChunkStatus::kNeedInput : ChunkStatus::kDamaged;
        break;
      }
      if (blockStart >= stopBit && kind != BlockKind::kFixed) {
        endBit = blockStart;
        status = ChunkStatus::kStopped;
        break;
      }
      if (kind == BlockKind::kStored) {
        const uint64_t at = (reader_.Position() - reader_.base()) >> 3;  // byte-aligned after the lengths
        if (at + storedLength > reader_.size()) {
          status = reader_.MayNeedInput(kNoStop) ? ChunkStatus::kNeedInput : ChunkStatus::kDamaged;
          break;
        }
        if (trial) {
          reader_.Seek(reader_.base() + (at + storedLength) * 8);
          continue;
        }
        if (pos + storedLength > limit) {
          status = ChunkStatus::kTooLarge;
          break;
        }
        if (out.size() < pos + storedLength) Grow(out, pos, pos + storedLength, limit);
        const unsigned char* from = reader_.data() + at;
        for (unsigned i = 0; i < storedLength; ++i) out[pos + i] = from[i];
        pos += storedLength;
        reader_.Seek(reader_.base() + (at + storedLength) * 8);
        continue;
      }
      status = DecodeCodes(out, pos, limit);
      if (status == ChunkStatus::kDamaged && reader_.MayNeedInput(reader_.Position())) status = ChunkStatus::kNeedInput;
      if (status != ChunkStatus::kStopped) break;
    }
    end = pos;
    return status;
  }

 private:
  static void Grow(SymbolBuffer& out, size_t keep, size_t need, size_t limit) {
    out.Grow(std::min(std::max(need, out.size() * 2), limit + kRoom), keep);
  }

  // One Huffman block's symbols, to its end of block: kStopped there.
  ChunkStatus DecodeCodes(SymbolBuffer& out, size_t& posRef, size_t limit) {
    // The bit buffer is copied into a local for the loop, so that the
    // compiler keeps it in registers rather than storing it at each write
    // of a symbol; it is put back on every way out.
    BitReader reader = reader_;
    size_t pos = posRef;
    uint16_t* at = out.data();
    size_t room = out.size();
    const uint32_t* const literals = tables_->literal;
    const uint32_t* const distances = tables_->distance;
    ChunkStatus status = ChunkStatus::kStopped;
    for (;;) {
      if (pos + kRoom > room) {
        if (pos >= limit) {
          status = ChunkStatus::kTooLarge;
          break;
        }
        Grow(out, pos, pos + kRoom, limit);
        at = out.data();
        room = out.size();
      }
      reader.Refill();
      if (reader.NearEnd() && reader.Overrun()) {
        status = ChunkStatus::kDamaged;
        break;
      }
      uint64_t bits = reader.bits();
      uint32_t entry = Lookup(literals, kLitRootBits, bits);
      unsigned used = CodeLength(entry);
      const unsigned kind = KindOf(entry);
      if (kind == kLiteral) {
        // At least 41 bits are left after one literal, 26 after two: up to
        // three literals a refill.
        at[pos++] = static_cast<uint16_t>(ValueOf(entry));
        bits >>= used;
        entry = Lookup(literals, kLitRootBits, bits);
        if (KindOf(entry) == kLiteral) {
          used += CodeLength(entry);
          at[pos++] = static_cast<uint16_t>(ValueOf(entry));
          bits >>= CodeLength(entry);
          entry = Lookup(literals, kLitRootBits, bits);
          if (KindOf(entry) == kLiteral) {
            used += CodeLength(entry);
            at[pos++] = static_cast<uint16_t>(ValueOf(entry));
          }
        }
        reader.Drop(used);
        continue;
      }
      if (kind == kEndOfBlock) {
        reader.Drop(used);
        break;
      }
      if (kind != kBase) {
        status = ChunkStatus::kDamaged;
        break;
      }
      const size_t length = ValueOf(entry) + LowBits(bits >> used, ExtraBits(entry));
      used += ExtraBits(entry);
      bits >>= used;
      entry = Lookup(distances, kDistRootBits, bits);
      if (KindOf(entry) != kBase) {
        status = ChunkStatus::kDamaged;
        break;
      }
      const size_t distance = ValueOf(entry) + LowBits(bits >> CodeLength(entry), ExtraBits(entry));
      used += CodeLength(entry) + ExtraBits(entry);
      reader.Drop(used);
      if (distance > pos) {
        status = ChunkStatus::kDamaged;
        break;
      }
      // Up to 7 symbols past the end: kRoom has room for them.
      CopyMatch(at + pos, distance, length);
      pos += length;
    }
    if (reader.Overrun()) status = ChunkStatus::kDamaged;
    reader_ = reader;
    posRef = pos;
    return status;
  }

  BitReader reader_;
  std::unique_ptr<Tables> tables_{new Tables};
};

// A chunk's window: the last known bytes before it, at most 32 KiB.
using Window = std::vector<unsigned char>;

// The window after chunk, whose window before it was before.
bool NextWindow(const DecodedChunk& chunk, const Window& before, Window& after) {
  const size_t output = chunk.end - chunk.prefix;
  const size_t fromOutput = std::min(output, kDeflateWindowSize);
  const size_t fromBefore = std::min(before.size(), kDeflateWindowSize - fromOutput);
  Window next(fromBefore + fromOutput);
  if (fromBefore > 0) std::memcpy(next.data(), before.data() + before.size() - fromBefore, fromBefore);
  if (!ResolveMarkers(chunk, before, chunk.end - fromOutput, chunk.end, next.data() + fromBefore)) return false;
  after.swap(next);
  return true;
}

// Whether a block guessed to start at guess is the stored block that
// starts at exact: the bits before a stored block's lengths are its last
// flag, its type and padding up to the byte, so one further back in the
// same byte, with the same last flag and type, decodes alike.
bool SameStoredBlock(DeflateBytes stream, uint64_t guess, uint64_t exact) {
  auto bit = [&stream](uint64_t at) {
    if (at < stream.offset * 8) return 0;
    const uint64_t byte = (at >> 3) - stream.offset;
    return byte < stream.size ? (stream.data[byte] >> (at & 7)) & 1 : 0;
  };
  auto aligned = [](uint64_t at) { return (at + 3 + 7) & ~uint64_t{7}; };
  if (guess == kNoStop || aligned(guess) != aligned(exact)) return false;
  return bit(guess) == bit(exact) && bit(guess + 1) == 0 && bit(guess + 2) == 0 && bit(exact + 1) == 0 &&
         bit(exact + 2) == 0;
}

// Worker threads that run tasks in the order given; joined by the destructor.
class TaskThreads {
 public:
  explicit TaskThreads(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~TaskThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  template <typename Result, typename Work>
  std::future<Result> Submit(Work work) {
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.emplace_back([task] { (*task)(); });
    }
    ready_.notify_one();
    return result;
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

struct Resolved {
  bool ok = false;
  std::vector<unsigned char> bytes;
  uint32_t crc = 0;
};

// Buffers of chunks done with, for the next chunks: a chunk's buffers are
// megabytes, and fresh ones cost their pages' faults, more than the
// resolving does. Holds no more than the chunks in flight had.
class Spares {
 public:
  explicit Spares(size_t most) : most_(most) {}
  SymbolBuffer TakeSymbols() { return Take(symbols_); }
  std::vector<unsigned char> TakeBytes() { return Take(bytes_); }
  std::vector<unsigned char> TakeSpan() { return Take(spans_); }
  void Give(SymbolBuffer buffer) {
    if (buffer.size() > 0) Keep(symbols_, std::move(buffer));
  }
  void GiveBytes(std::vector<unsigned char> bytes) {
    if (bytes.capacity() > 0) Keep(bytes_, std::move(bytes));
  }
  void GiveSpan(std::vector<unsigned char> bytes) {
    if (bytes.capacity() > 0) Keep(spans_, std::move(bytes));
  }

 private:
  template <typename T>
  T Take(std::vector<T>& from) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from.empty()) return T();
    T taken = std::move(from.back());
    from.pop_back();
    return taken;
  }
  template <typename T>
  void Keep(std::vector<T>& to, T&& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (to.size() < most_) to.push_back(std::move(item));
  }

  const size_t most_;
  std::mutex mutex_;
  std::vector<SymbolBuffer> symbols_;
  std::vector<std::vector<unsigned char>> bytes_;
  std::vector<std::vector<unsigned char>> spans_;
};

Resolved ResolveChunk(const DecodedChunk& chunk, const Window& window, std::vector<unsigned char> bytes) {
  Resolved resolved;
  resolved.bytes = std::move(bytes);
  resolved.bytes.resize(chunk.end - chunk.prefix);
  resolved.ok = ResolveMarkers(chunk, window, chunk.prefix, chunk.end, resolved.bytes.data());
  if (resolved.ok) resolved.crc = Crc32(0, resolved.bytes.data(), resolved.bytes.size());
  return resolved;
}

// Bytes of the stream read for one guess or one redo.
struct Span {
  std::vector<unsigned char> bytes;
  uint64_t offset = 0;
  bool ends = false;
  DeflateBytes view() const { return DeflateBytes{bytes.data(), bytes.size(), offset, ends}; }
};

struct Guess {
  DecodedChunk chunk;
  std::shared_ptr<Span> span;  // its bytes go back to the spares once confirmed
};

struct Totals {
  std::mutex mutex;
  SplitTotals sums;  // under mutex
};
Totals& TotalsOfProcess() {
  static Totals totals;
  return totals;
}

// The chunks whose ratio decides whether a stream is split on (fewer when
// fewer are in flight): a stream may begin with a stretch of stored data.
constexpr size_t kDecidingChunks = 4;

// Chunks in flight below this are not worth splitting for.
constexpr size_t kMinChunksInFlight = 4;

}  // namespace

size_t SplitChunkMemory(const SplitOptions& options) {
  const size_t chunkBytes = std::max<size_t>(options.chunkBytes, 1);
  const size_t symbols = options.maxChunkSymbols + kDeflateWindowSize + kRoom;
  return 2 * chunkBytes + 3 * symbols + options.maxChunkSymbols + kDeflateWindowSize;
}

struct SplitStream::State {
  State(uint64_t size, const SplitOptions& options, SplitSource source, MemoryShare share)
      : size(size), options(options), source(std::move(source)), share(share),
        chunkBytes(std::max<size_t>(options.chunkBytes, 1)), count((size + chunkBytes - 1) / chunkBytes),
        threads(std::max(1u, options.threads)) {}
  ~State() {
    cancelled->store(true, std::memory_order_relaxed);
    workers.reset();  // the tasks running end before the memory goes back
    if (share.budget != nullptr && taken > 0) share.budget->Give(taken);
  }

  // Chunk i decodes until a block starts at or after StopBit(i); chunk
  // i + 1's search begins there.
  uint64_t StopBit(size_t i) const { return i + 1 < count ? uint64_t{i + 1} * chunkBytes * 8 : kNoStop; }

  // The stream's bytes [from, to), read now; null when the source fails.
  std::shared_ptr<Span> Read(uint64_t from, uint64_t to) {
    to = std::min<uint64_t>(to, size);
    auto span = std::make_shared<Span>();
    span->bytes = spares->TakeSpan();
    span->bytes.resize(static_cast<size_t>(to - from));
    span->offset = from;
    span->ends = to == size;
    if (!span->bytes.empty() && !source(from, span->bytes.data(), span->bytes.size())) return nullptr;
    return span;
  }

  // Takes the memory of the chunks in flight and starts the threads; false to decline.
  bool Begin() {
    const size_t each = SplitChunkMemory(options);
    // One more for the chunk the calling thread confirms or decodes again.
    slots = std::min<size_t>(2 * size_t{threads} + 1, count + 1);
    if (share.budget != nullptr) {
      const uint64_t least = uint64_t{kMinChunksInFlight + 1} * each;
      // Half the call's budget at most, so that the entries ahead still decode.
      const uint64_t most = std::max<uint64_t>(least, share.budget->limit() / 2);
      slots = static_cast<size_t>(std::min<uint64_t>(slots, most / each - 1));
      if (slots < kMinChunksInFlight || !share.budget->Take(share.entry, static_cast<size_t>(least))) return false;
      taken = static_cast<size_t>(least);
      size_t granted = kMinChunksInFlight;
      while (granted < slots && share.budget->TakeIfFree(each)) {
        taken += each;
        ++granted;
      }
      slots = granted;
    }
    decideAfter = std::max<size_t>(1, std::min<size_t>(kDecidingChunks, slots - 1));
    decided = options.minFirstChunkRatio <= 0;
    spares = std::make_shared<Spares>(slots);
    workers = std::make_unique<TaskThreads>(threads);
    return true;
  }

  size_t InFlight() const { return guesses.size() + resolving.size() + (holding ? 1 : 0); }

  void GuessAhead(size_t confirming) {
    while (nextGuess < count && nextGuess < confirming + 2 * size_t{threads} && InFlight() < slots) {
      const size_t i = nextGuess;
      const uint64_t from = i == 0 ? 0 : StopBit(i - 1) / 8;
      std::shared_ptr<Span> span = Read(from, uint64_t{i + 2} * chunkBytes);
      if (!span) {
        sourceFailed = true;
        return;
      }
      ++nextGuess;
      const uint64_t fromBit = i == 0 ? 0 : StopBit(i - 1);
      const uint64_t stopBit = StopBit(i);
      const size_t maxSymbols = options.maxChunkSymbols;
      std::shared_ptr<std::atomic<bool>> stop = cancelled;
      std::shared_ptr<Spares> pool = spares;
      // The span goes with the guess, so that the one confirming it has the
      // last hold on it.
      guesses.push_back(workers->Submit<Guess>([span, i, fromBit, stopBit, maxSymbols, stop, pool]() mutable {
        Guess guess;
        guess.span = std::move(span);
        guess.chunk.startBit = kNoStop;
        if (stop->load(std::memory_order_relaxed)) return guess;
        const DeflateBytes bytes = guess.span->view();
        if (i == 0) {
          const Window none;
          guess.chunk = DecodeChunk(bytes, 0, stopBit, &none, maxSymbols, pool->TakeSymbols());
          return guess;
        }
        uint64_t start = 0;
        if (!FindChunkStart(bytes, fromBit, stopBit, start)) {
          guess.chunk.status = ChunkStatus::kDamaged;
          return guess;
        }
        guess.chunk = DecodeChunk(bytes, start, stopBit, nullptr, maxSymbols, pool->TakeSymbols());
        return guess;
      }));
    }
  }

  // Confirms the next chunk (or decodes it again), and hands it to a worker to resolve.
  void ConfirmOne() {
    GuessAhead(confirmed);
    if (sourceFailed) {
      done = true;
      return;
    }
    if (guesses.empty()) {
      // No room for the next guess until the chunks resolving are given.
      if (resolving.empty() && !holding) done = true;
      return;
    }
    const size_t i = confirmed++;
    Guess guess = guesses.front().get();
    guesses.pop_front();
    GuessAhead(i + 1);
    if (i + 1 >= count) done = true;
    if (StopBit(i) != kNoStop && position >= StopBit(i)) return;  // the chunk before ran past this one
    DecodedChunk chunk = std::move(guess.chunk);
    if (chunk.startBit != position && SameStoredBlock(guess.span->view(), chunk.startBit, position)) {
      chunk.startBit = position;
    }
    if (guess.span.use_count() == 1) spares->GiveSpan(std::move(guess.span->bytes));
    guess.span.reset();
    if (chunk.startBit != position || (chunk.status != ChunkStatus::kStopped && chunk.status != ChunkStatus::kStreamEnd)) {
      if (i > 0 && chunk.startBit != position) ++report.wrongGuesses;
      ++report.redone;
      spares->Give(std::move(chunk.symbols));
      chunk = DecodedChunk();
      // Decoded again from where the chunk before stopped, its window known,
      // through the same span as a guess: one that needs more (a stream of
      // fixed blocks, a run without block starts) goes to one decoder,
      // which is faster than this one alone.
      const uint64_t spanEnd = StopBit(i) == kNoStop ? size : StopBit(i) / 8 + chunkBytes;
      const std::shared_ptr<Span> span = Read(position / 8, spanEnd);
      if (!span) {
        done = true;
        return;
      }
      chunk = DecodeChunk(span->view(), position, StopBit(i), window.get(), options.maxChunkSymbols,
                          spares->TakeSymbols());
      spares->GiveSpan(std::move(span->bytes));
    }
    if (chunk.status != ChunkStatus::kStopped && chunk.status != ChunkStatus::kStreamEnd) {
      done = true;
      return;
    }
    decodedBytes += chunk.end - chunk.prefix;
    if (!decided && report.chunks + 1 >= decideAfter) {
      decided = true;
      if (chunk.status == ChunkStatus::kStopped &&
          static_cast<double>(decodedBytes) < options.minFirstChunkRatio * static_cast<double>(chunk.endBit / 8)) {
        // None of the chunks resolving has been given.
        report.declined = true;
        resolving.clear();
        done = true;
        return;
      }
    }
    auto next = std::make_shared<Window>();
    if (!NextWindow(chunk, *window, *next)) {
      done = true;
      return;
    }
    ++report.chunks;
    position = chunk.endBit;
    if (chunk.status == ChunkStatus::kStreamEnd) {
      ended = true;
      done = true;
    }
    auto shared = std::make_shared<DecodedChunk>(std::move(chunk));
    const std::shared_ptr<const Window> before = window;
    std::shared_ptr<Spares> pool = spares;
    resolving.push_back(workers->Submit<Resolved>([shared, before, pool] {
      Resolved resolved = ResolveChunk(*shared, *before, pool->TakeBytes());
      pool->Give(std::move(shared->symbols));
      return resolved;
    }));
    window = next;
  }

  // Drops every chunk not given yet: the bytes given are all there will be.
  void Fail() {
    failed = true;
    done = true;
    cancelled->store(true, std::memory_order_relaxed);
    resolving.clear();
    guesses.clear();
    current = Resolved();
    holding = false;
  }

  Status Finish() {
    cancelled->store(true, std::memory_order_relaxed);
    if (ended && !failed) {
      report.status = SplitStatus::kEnd;
      report.endBit = position;
      return Status::kEnd;
    }
    report.status = SplitStatus::kFallBack;
    handedOver = true;
    return Status::kFallBack;
  }

  Status Next(const unsigned char*& data, size_t& given, size_t most) {
    for (;;) {
      if (holding && current.bytes.size() > handed) {
        given = std::min(most, current.bytes.size() - handed);
        data = current.bytes.data() + handed;
        handed += given;
        return Status::kData;
      }
      if (holding) {
        spares->GiveBytes(std::move(current.bytes));
        current = Resolved();
        holding = false;
      }
      // Until the first chunks decide whether the stream is worth splitting, nothing is given.
      if (!decided && !done && guesses.empty() && InFlight() >= slots) decided = true;
      if (!resolving.empty() && (decided || done) &&
          (done || guesses.empty() || resolving.size() > threads ||
           resolving.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        current = resolving.front().get();
        resolving.pop_front();
        if (!current.ok) {
          Fail();
          continue;
        }
        report.crc = static_cast<uint32_t>(crc32_combine(report.crc, current.crc, static_cast<z_off_t>(current.bytes.size())));
        report.given += current.bytes.size();
        holding = true;
        handed = 0;
        continue;
      }
      if (done) return Finish();
      ConfirmOne();
    }
  }

  const uint64_t size;
  const SplitOptions options;
  const SplitSource source;
  const MemoryShare share;
  const size_t chunkBytes;
  const size_t count;
  const unsigned threads;
  SplitReport report;
  bool begun = false;
  bool done = false;
  bool ended = false;
  bool failed = false;
  bool sourceFailed = false;
  bool handedOver = false;  // kFallBack was returned
  // The first decideAfter chunks decide whether the stream is split on.
  size_t decideAfter = 1;
  bool decided = true;
  uint64_t decodedBytes = 0;  // of the chunks confirmed
  size_t taken = 0;  // of the share's budget
  size_t slots = 0;  // chunks in flight at most: guessed, resolving, or being given
  size_t nextGuess = 0;
  size_t confirmed = 0;
  uint64_t position = 0;  // the bit where the last chunk confirmed stopped
  std::shared_ptr<const Window> window = std::make_shared<Window>();
  std::deque<std::future<Guess>> guesses;
  std::deque<std::future<Resolved>> resolving;
  Resolved current;  // the chunk being given
  bool holding = false;
  size_t handed = 0;  // of current's bytes
  // Set once the split is given up: guesses not yet begun return at once.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Spares> spares = std::make_shared<Spares>(0);
  std::unique_ptr<TaskThreads> workers;  // last: joined before the rest goes
};

SplitStream::SplitStream(uint64_t size, const SplitOptions& options, SplitSource source, MemoryShare share)
    : state_(new (std::nothrow) State(size, options, std::move(source), share)) {}

SplitStream::~SplitStream() {
  if (!state_ || !state_->begun || state_->workers == nullptr) return;
  const SplitReport& report = state_->report;
  Totals& totals = TotalsOfProcess();
  std::lock_guard<std::mutex> lock(totals.mutex);
  totals.sums.streams += 1;
  totals.sums.chunks += report.chunks;
  totals.sums.wrongGuesses += report.wrongGuesses;
  totals.sums.redone += report.redone;
  totals.sums.fallBacks += state_->handedOver ? 1 : 0;
  totals.sums.declined += report.declined ? 1 : 0;
}

SplitTotals SplitTotalsSoFar() {
  Totals& totals = TotalsOfProcess();
  std::lock_guard<std::mutex> lock(totals.mutex);
  return totals.sums;
}

SplitStream::Status SplitStream::Next(const unsigned char*& data, size_t& size, size_t most) {
  data = nullptr;
  size = 0;
  if (!state_) return Status::kFallBack;
  State& state = *state_;
  try {
    if (!state.begun) {
      state.begun = true;
      if (state.count == 0 || !state.Begin()) {
        state.done = true;
        return state.Finish();
      }
    }
    return state.Next(data, size, std::max<size_t>(most, 1));
  } catch (const std::exception&) {
    // No memory, or a thread the system refused: one decoder takes over
    // after the bytes given.
    state.Fail();
    return state.Finish();
  }
}

const SplitReport& SplitStream::report() const {
  static const SplitReport none;
  return state_ ? state_->report : none;
}

namespace {

// The code space (of 128) that four 3-bit code lengths take, for every 12 bits.
const uint16_t* CodeSpaceOfFour() {
  static const std::unique_ptr<uint16_t[]> table = [] {
    std::unique_ptr<uint16_t[]> made(new uint16_t[4096]);
    for (unsigned bits = 0; bits < 4096; ++bits) {
      unsigned space = 0;
      for (unsigned i = 0; i < 4; ++i) {
        const unsigned length = (bits >> (3 * i)) & 7;
        if (length != 0) space += 128u >> length;
      }
      made[bits] = static_cast<uint16_t>(space);
    }
    return made;
  }();
  return table.get();
}

}  // namespace

bool FindChunkStart(DeflateBytes stream, uint64_t fromBit, uint64_t untilBit, uint64_t& found) {
  const uint64_t spanBits = (stream.offset + stream.size) * 8;
  untilBit = std::min(untilBit, spanBits);
  fromBit = std::max(fromBit, stream.offset * 8);
  // The 64 bits from the stream's bit on, zeros past the span.
  auto bitsAt = [&stream](uint64_t bit) {
    const size_t byte = static_cast<size_t>((bit >> 3) - stream.offset);
    uint64_t word = 0;
    if (byte + 8 <= stream.size) {
      word = LoadLittleEndian64(stream.data + byte);
    } else {
      for (size_t i = 0; byte + i < stream.size; ++i) word |= uint64_t{stream.data[byte + i]} << (8 * i);
    }
    return word >> (bit & 7);  // 57 bits or more are the stream's
  };
  std::unique_ptr<Tables> tables(new Tables);
  SymbolBuffer trial;
  trial.Grow(kDeflateWindowSize + (64u << 10), 0);
  for (size_t k = 0; k < kDeflateWindowSize; ++k) trial[k] = static_cast<uint16_t>(256 + k);
  const uint16_t* const spaceOf = CodeSpaceOfFour();
  // The cheap tests first, on the bits themselves, for the eight bit
  // positions of a byte at once and without branches: a block type of
  // stored or dynamic, a dynamic block's counts in range, and a stored
  // block's lengths agreeing. Then, for each position left in order, the
  // code space of a dynamic block's code-length code, and the full test.
  for (uint64_t byteBit = fromBit & ~uint64_t{7}; byteBit < untilBit; byteBit += 8) {
    const uint64_t word = bitsAt(byteBit);
    unsigned dynamicMask = 0;
    unsigned storedMask = 0;
    for (unsigned j = 0; j < 8; ++j) {
      const uint64_t head = word >> j;
      const unsigned type = (head >> 1) & 3;
      const bool counts = ((head >> 3) & 0x1F) <= 29 && ((head >> 8) & 0x1F) <= 29;
      dynamicMask |= static_cast<unsigned>(type == 2 && counts) << j;
      storedMask |= static_cast<unsigned>(type == 0) << j;
    }
    // A stored header at bits 0 to 5 of the byte has its lengths in the
    // next byte, one at bits 6 or 7 in the byte after.
    if ((storedMask & 0x3F) != 0) {
      const uint64_t lengths = bitsAt(byteBit + 8);
      if ((lengths & 0xFFFF) != (~(lengths >> 16) & 0xFFFF)) storedMask &= ~0x3Fu;
    }
    if ((storedMask & 0xC0) != 0) {
      const uint64_t lengths = bitsAt(byteBit + 16);
      if ((lengths & 0xFFFF) != (~(lengths >> 16) & 0xFFFF)) storedMask &= ~0xC0u;
    }
    unsigned candidates = dynamicMask | storedMask;
    if (byteBit < fromBit) candidates &= ~0u << (fromBit - byteBit);
    if (untilBit - byteBit < 8) candidates &= (1u << (untilBit - byteBit)) - 1;
    for (; candidates != 0; candidates &= candidates - 1) {
      const unsigned j = static_cast<unsigned>(__builtin_ctz(candidates));
      const uint64_t bit = byteBit + j;
      if ((dynamicMask >> j) & 1) {
        const uint64_t head = word >> j;
        const unsigned codeLengthCount = 4 + ((head >> 13) & 0xF);
        const unsigned first = std::min(codeLengthCount, 18u);
        const uint64_t lengths = bitsAt(bit + 17) & ((uint64_t{1} << (3 * first)) - 1);
        unsigned space = spaceOf[lengths & 0xFFF] + spaceOf[(lengths >> 12) & 0xFFF] + spaceOf[(lengths >> 24) & 0xFFF] +
                         spaceOf[(lengths >> 36) & 0xFFF] + spaceOf[(lengths >> 48) & 0xFFF];
        if (codeLengthCount == 19) {
          const unsigned length = bitsAt(bit + 17 + 54) & 7;
          if (length != 0) space += 128u >> length;
        }
        if (space != 128) continue;
      }
      BitReader reader(stream, bit);
      bool last = false;
      unsigned storedLength = 0;
      const BlockKind kind = ReadHeader(reader, *tables, last, storedLength);
      if (kind != BlockKind::kStored && kind != BlockKind::kDynamic) continue;
      ChunkInflater inflater(stream, bit);
      size_t end = 0;
      uint64_t endBit = 0;
      // The block must decode to its end, where the next stored or dynamic
      // block's header must hold too (after fixed blocks, if any).
      const ChunkStatus status = inflater.Run(bit + 1, kTrialSymbols, trial, kDeflateWindowSize, end, endBit, true);
      // A last block must end at the stream's last byte: one inside the
      // stream is a guess's last flag, not the writer's.
      if (status == ChunkStatus::kStopped || status == ChunkStatus::kTooLarge || status == ChunkStatus::kNeedInput ||
          (status == ChunkStatus::kStreamEnd && stream.ends && (endBit + 7) / 8 == stream.offset + stream.size)) {
        found = bit;
        return true;
      }
    }
  }
  return false;
}

DecodedChunk DecodeChunk(DeflateBytes stream, uint64_t startBit, uint64_t stopBit, const std::vector<unsigned char>* knownWindow,
                         size_t maxSymbols, SymbolBuffer spare) {
  DecodedChunk chunk;
  chunk.startBit = startBit;
  chunk.prefix = knownWindow != nullptr ? knownWindow->size() : kDeflateWindowSize;
  // A first guess at the output: text deflates about threefold.
  const uint64_t spanEnd = stream.offset + stream.size;
  const uint64_t compressed = std::min<uint64_t>(stopBit == kNoStop ? spanEnd : stopBit / 8, spanEnd) -
                              std::min<uint64_t>(startBit / 8, spanEnd);
  const size_t guess = static_cast<size_t>(
      std::min<uint64_t>(std::min<uint64_t>(maxSymbols, 64u << 20), std::max<uint64_t>(64u << 10, compressed * 4)));
  if (spare.size() >= chunk.prefix + guess + kMaxMatch) {
    chunk.symbols = std::move(spare);
  } else {
    chunk.symbols.Grow(chunk.prefix + guess + kMaxMatch, 0);
  }
  if (knownWindow != nullptr) {
    std::copy(knownWindow->begin(), knownWindow->end(), chunk.symbols.data());
  } else {
    for (size_t k = 0; k < kDeflateWindowSize; ++k) chunk.symbols[k] = static_cast<uint16_t>(256 + k);
  }
  ChunkInflater inflater(stream, startBit);
  chunk.status = inflater.Run(stopBit, maxSymbols, chunk.symbols, chunk.prefix, chunk.end, chunk.endBit);
  return chunk;
}

bool ResolveMarkers(const DecodedChunk& chunk, const std::vector<unsigned char>& window, size_t from, size_t to,
                    unsigned char* out) {
  // Marker 256 + k stands for window byte k of 32 KiB; the known ones are
  // the last window.size(). One table maps every symbol to its byte, with
  // 0x100 set for a byte before the stream's start.
  const size_t unknown = kDeflateWindowSize - std::min(window.size(), kDeflateWindowSize);
  const unsigned char* const known = window.data() + window.size() - (kDeflateWindowSize - unknown);
  std::unique_ptr<uint16_t[]> byteOf(new uint16_t[256 + kDeflateWindowSize]);
  for (unsigned v = 0; v < 256; ++v) byteOf[v] = static_cast<uint16_t>(v);
  for (size_t k = 0; k < unknown; ++k) byteOf[256 + k] = 0x100;
  for (size_t k = unknown; k < kDeflateWindowSize; ++k) byteOf[256 + k] = known[k - unknown];
  const uint16_t* const symbols = chunk.symbols.data();
  unsigned bad = 0;
  for (size_t i = from; i < to; ++i) {
    const unsigned byte = byteOf[symbols[i]];
    bad |= byte;
    out[i - from] = static_cast<unsigned char>(byte);
  }
  return (bad & 0x100) == 0;
}

SplitOptions SplitOptionsFor(unsigned threads) {
  SplitOptions options;
  options.threads = threads;
  const char* chunk = std::getenv("ZR_VARN_SPLIT_CHUNK");
  if (chunk != nullptr && *chunk != '\0') {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(chunk, &end, 10);
    if (*end == '\0' && bytes >= 4096 && bytes <= options.chunkBytes) options.chunkBytes = static_cast<size_t>(bytes);
  }
  return options;
}

SplitReport SplitInflate(DeflateBytes stream, const SplitOptions& options, const SplitSink& sink) {
  const unsigned char* const bytes = stream.data;
  const size_t size = stream.size;
  SplitStream split(size, options, [bytes, size](uint64_t offset, unsigned char* out, size_t count) {
    if (offset > size || count > size - offset) return false;
    std::memcpy(out, bytes + offset, count);
    return true;
  });
  const unsigned char* data = nullptr;
  size_t given = 0;
  SplitStream::Status status;
  while ((status = split.Next(data, given)) == SplitStream::Status::kData) {
    if (!sink(data, given)) {
      SplitReport report = split.report();
      report.status = SplitStatus::kStopped;
      return report;
    }
  }
  return split.report();
}

}  // namespace zrvarn::decoding
