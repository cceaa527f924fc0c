// memory_budget.cpp -- the shared budget of one call's decoders.
#include "memory_budget.h"

namespace zrvarn::decoding {

bool MemoryBudget::Take(uint64_t entry, size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With a budget of 256 and 200 in use, a later entry asking for 100 waits until inUse_ is at
  // most 156.
  const auto decided = [&] { return cancelled_ || entry <= current_ || inUse_ + size <= budget_; };
  if (!decided()) {
    ++waiting_;
    changed_.wait(lock, decided);
    --waiting_;
  }
  // Checked after the wait, which releases the lock: the walk may have passed this entry
  // meanwhile. The walk's own entry goes on even past budget_.
  if (entry < current_ || (cancelled_ && entry != current_)) return false;
  inUse_ += size;
  return true;
}

bool MemoryBudget::TakeIfFree(size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_ || inUse_ + size > budget_) return false;
  inUse_ += size;
  return true;
}

void MemoryBudget::Give(size_t size) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stops at zero, since an unsigned wrap would make later entries wait.
    inUse_ -= size < inUse_ ? size : inUse_;
    wake = waiting_ > 0;
  }
  if (wake) changed_.notify_all();
}

void MemoryBudget::SetCurrent(uint64_t entry) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entry == current_) return;
    current_ = entry;
    wake = waiting_ > 0;
  }
  // Wakes all, as only the waiter for this entry may be able to go on.
  if (wake) changed_.notify_all();
}

void MemoryBudget::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

void MemoryBudget::Lower(uint64_t budget) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Needs no wake: a smaller budget lets no waiter through.
  if (budget < budget_) budget_ = budget;
}

uint64_t MemoryBudget::limit() {
  std::lock_guard<std::mutex> lock(mutex_);
  return budget_;
}

uint64_t MemoryBudget::inUse() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inUse_;
}

}  // namespace zrvarn::decoding
