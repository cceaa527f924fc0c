// temporary_files.cpp -- recording the live temporary files and removing them at once (see temporary_files.h).
#include "temporary_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "platform.h"

namespace zrvarn::temporary_files {

namespace {

// A slot's kinds. A slot goes kFree -> kCreating -> kLive -> kFree, or
// kCreating -> kFree when the file cannot be made; RemoveAll takes a live one
// for good (kTaken), so that its owner leaves its path alone.
constexpr uint32_t kFree = 0;
constexpr uint32_t kCreating = 1;
constexpr uint32_t kLive = 2;
constexpr uint32_t kTaken = 3;
constexpr uint32_t kKindMask = 3;

uint32_t KindOf(uint32_t state) { return state & kKindMask; }
uint32_t WithKind(uint32_t state, uint32_t kind) { return (state & ~kKindMask) | kind; }
// The next use of a slot counts once more, so that a slot freed and taken
// again meanwhile fails a compare-exchange against the state seen before.
uint32_t NextUse(uint32_t state, uint32_t kind) { return ((state + (kKindMask + 1)) & ~kKindMask) | kind; }

// FNV-1a over the path's bytes: two live temporary files of one process
// never share it in practice, and the path itself is read only by whoever
// holds the slot.
uint64_t KeyOf(const std::string& path) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return hash;
}

template <typename AnyRegistry, typename Visit>
void ForEachSlot(AnyRegistry& registry, Visit visit) {
  for (auto* block = &registry.first; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
    for (auto& slot : block->slots) {
      if (!visit(slot)) return;
    }
  }
}

// A free slot, now kCreating; null when none can be had (memory is out).
// The search starts at the block where the last one was found, so that
// thousands of live files cost no scan over all of them.
Slot* Claim(Registry& registry) {
  Block* const start = registry.hint.load(std::memory_order_relaxed);
  for (Block* block = start != nullptr ? start : &registry.first;;) {
    for (Slot& slot : block->slots) {
      uint32_t state = slot.state.load();
      if (KindOf(state) == kFree && slot.state.compare_exchange_strong(state, NextUse(state, kCreating))) {
        registry.hint.store(block, std::memory_order_relaxed);
        return &slot;
      }
    }
    Block* next = block->next.load(std::memory_order_acquire);
    if (next == nullptr && start != nullptr && start != &registry.first) {
      // Past the last block, once around from the first before one is added.
      registry.hint.store(nullptr, std::memory_order_relaxed);
      return Claim(registry);
    }
    if (next == nullptr) {
      Block* added = new (std::nothrow) Block;
      if (added == nullptr) return nullptr;
      if (block->next.compare_exchange_strong(next, added)) {
        next = added;
      } else {
        delete added;  // another thread added one first: next is that one
      }
    }
    block = next;
  }
}

// Frees slot when it is live with key; true then, with its path in recorded.
bool Release(Slot& slot, uint64_t key, char*& recorded) {
  uint32_t state = slot.state.load(std::memory_order_acquire);
  if (KindOf(state) != kLive || slot.key.load(std::memory_order_relaxed) != key) return false;
  // Fails when RemoveAll took the slot, or it was freed and taken again meanwhile.
  if (slot.state.compare_exchange_strong(state, WithKind(state, kCreating), std::memory_order_acquire)) {
    recorded = slot.path.exchange(nullptr, std::memory_order_relaxed);
    slot.state.store(WithKind(state, kFree), std::memory_order_release);
  }
  return true;
}

}  // namespace

Registry::~Registry() {
  for (Slot& slot : first.slots) delete[] slot.path.load();
  for (Block* block = first.next.load(); block != nullptr;) {
    Block* next = block->next.load();
    for (Slot& slot : block->slots) delete[] slot.path.load();
    delete block;
    block = next;
  }
}

namespace {

// At namespace scope, not in Current: the first use of a local static takes
// a guard, which a signal handler must not. Constant-initialized, and never
// destroyed: a signal that arrives while the process exits still finds every
// path it holds (the union's destructor leaves the registry alone).
union ProcessRegistry {
  constexpr ProcessRegistry() : registry() {}
  ~ProcessRegistry() {}
  Registry registry;
};
ProcessRegistry process;

}  // namespace

Registry& Current() { return process.registry; }

bool Record(Registry& registry, const std::string& path, const std::function<bool()>& create, Slot** recordedIn) {
  if (recordedIn != nullptr) *recordedIn = nullptr;
  // The copy is made before a slot is taken: while a slot is kCreating,
  // RemoveAll waits for it, and must not wait on a thread that waits for
  // the heap that a signal interrupted.
  char* copy = new (std::nothrow) char[path.size() + 1];
  if (copy != nullptr) std::memcpy(copy, path.c_str(), path.size() + 1);
  // Signals wait while the slot is kCreating, so that RemoveAll never runs
  // on this thread in the middle of it (it would wait for itself).
  const platform::SignalsHeldOff held;
  Slot* slot = copy != nullptr ? Claim(registry) : nullptr;
  if (slot == nullptr) {
    delete[] copy;
    return create();
  }
  slot->key.store(KeyOf(path), std::memory_order_relaxed);
  slot->path.store(copy, std::memory_order_relaxed);
  // After the slot is kCreating: either RemoveAll sees it and waits, or
  // this sees closing and makes nothing (both are sequentially consistent).
  bool made = false;
  int error = EINTR;
  if (registry.closing.load() == 0) {
    made = create();
    error = errno;
  }
  const uint32_t state = slot->state.load(std::memory_order_relaxed);
  if (made) {
    slot->state.store(WithKind(state, kLive), std::memory_order_release);
    if (recordedIn != nullptr) *recordedIn = slot;
  } else {
    slot->path.store(nullptr, std::memory_order_relaxed);
    slot->state.store(WithKind(state, kFree), std::memory_order_release);
    delete[] copy;
  }
  errno = error;
  return made;
}

FILE* Create(Registry& registry, const std::string& path, const std::function<FILE*()>& create) {
  FILE* file = nullptr;
  Record(registry, path, [&] {
    file = create();
    return file != nullptr;
  });
  return file;
}

bool Closing(const Registry& registry) { return registry.closing.load() != 0; }

void Forget(Registry& registry, const std::string& path) {
  const uint64_t key = KeyOf(path);
  char* recorded = nullptr;
  {
    // As in Create: RemoveAll waits while the slot is being freed, so not here.
    const platform::SignalsHeldOff held;
    ForEachSlot(registry, [&](Slot& slot) { return !Release(slot, key, recorded); });
  }
  delete[] recorded;
}

void Forget(Registry& registry, Slot* slot, const std::string& path) {
  if (slot == nullptr) return Forget(registry, path);
  char* recorded = nullptr;
  {
    const platform::SignalsHeldOff held;
    Release(*slot, KeyOf(path), recorded);
  }
  delete[] recorded;
}

void RemoveAll(Registry& registry) {
  registry.closing.store(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  ForEachSlot(registry, [&](Slot& slot) {
    uint32_t state = slot.state.load();
    // A file being created, or a slot being freed, on another thread: a
    // moment, unless that thread is stuck (then its file may stay).
    while (KindOf(state) == kCreating && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      state = slot.state.load();
    }
    if (KindOf(state) == kLive && slot.state.compare_exchange_strong(state, WithKind(state, kTaken))) {
      platform::RemoveFileAtOnce(slot.path.load(std::memory_order_relaxed));
    }
    return true;
  });
}

size_t LiveCount(const Registry& registry) {
  size_t live = 0;
  ForEachSlot(registry, [&](const Slot& slot) {
    live += KindOf(slot.state.load()) == kLive ? 1 : 0;
    return true;
  });
  return live;
}

}  // namespace zrvarn::temporary_files
