// memory_budget.h -- one extraction call's decoder memory, shared by the decoders of all its threads.
//
// Each decoder is bounded by kMemoryLimit (a PPMd model by
// kPpmdLargestModel), and a call may run a decoder on every worker at once:
// 32 of them at 128 MiB pass a 32-bit address space on valid archives. The
// decoders of one call therefore draw on one budget, counted as
// DecoderMemory counts (the bytes the libraries ask for). The entry the walk
// stands on always gets its memory, past the budget if need be, so that it
// is never refused for memory that a lone thread would have had; an entry
// ahead of the walk waits until others give theirs back or the walk reaches
// it. The most a call's decoders then hold is the budget plus the largest
// decoder's bound (kLargestDecoderMemory), for which the walk keeps room.
//
// The budgets: 32 workers at 16 MiB each (the dictionaries and windows that
// writers use by default, and more) fit in 512 MiB natively, so ordinary
// archives never wait; in a 32-bit process, whose 2 GiB of address space the
// host shares and fragments, 256 MiB keeps the decoders below 512 MiB, room
// for two large dictionaries, or the largest PPMd model, ahead of the walk.
// Neither budget is below the largest decoder's bound, so that any entry may
// be decoded ahead of the walk once the others have given their memory back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zrvarn::decoding {

constexpr uint64_t kCallMemoryBudget = sizeof(void*) < 8 ? 256ull << 20 : 512ull << 20;

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t budget = kCallMemoryBudget) : budget_(budget) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Counts size bytes for entry (the index of its central record). The
  // walk's entry gets them at once; an earlier one (passed over by the walk)
  // gets false, and so does any other than the walk's after Cancel; a later
  // one waits until they fit within the budget, or it becomes the walk's.
  bool Take(uint64_t entry, size_t size);
  // Counts size bytes when they fit within the budget now, never waiting,
  // and not after Cancel: for memory that only speeds a decoder up.
  bool TakeIfFree(size_t size);
  // Gives back what Take counted.
  void Give(size_t size);
  // The walk stands on entry from now on.
  void SetCurrent(uint64_t entry);
  // The workers stop: every waiting and later Take fails but the walk's entry's.
  void Cancel();
  // Bounds the budget by budget too (the address space left for the
  // workers' decoders, say); before any Take.
  void Lower(uint64_t budget);

  uint64_t inUse();
  uint64_t limit();

 private:
  uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable changed_;  // memory was given back, the walk moved, or the call ends
  uint64_t inUse_ = 0;
  uint64_t current_ = 0;
  unsigned waiting_ = 0;
  bool cancelled_ = false;
};

// What a decoder counts its memory against: nothing but its own limit
// (budget null), or a call's budget for the entry of that index; and the
// threads its decoding may run on (the call's workers: a decoder that
// splits one large entry runs no more than these).
struct MemoryShare {
  MemoryBudget* budget = nullptr;
  uint64_t entry = 0;
  unsigned threads = 1;
};

}  // namespace zrvarn::decoding
