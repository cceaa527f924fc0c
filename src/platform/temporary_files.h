// temporary_files.h -- the library's temporary files that exist right now, for removal when the process is cut short.
//
// Every file made beside a target (".zrvarn-XXXXXXXX.tmp"), and every file
// that extraction's workers write ahead of the walk, is recorded here
// from the moment it is created until it is moved over its target or removed
// (platform::ReplaceFileWith, platform::RemoveFile), so that a host that ends
// its process on a signal or a console event can remove them first:
// RemoveAll is async-signal-safe on POSIX. The record is a chain of fixed
// blocks of slots, each slot a few atomics; blocks are added when all are in
// use and stay until the registry goes, so that no reader ever meets freed
// memory. Any thread may create and forget files at once.
//
// One registry serves the process (Current), in whatever links the library's
// code: the shared library, or zrvarn, which links that code statically and
// whose signal handlers empty it. Nothing is exported from the library for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace zrvarn::temporary_files {

// A slot's state: its kind in the low two bits, above them a count of the
// times it was taken, so that a slot taken again is told from the one seen before.
struct Slot {
  std::atomic<uint32_t> state{0};
  std::atomic<uint64_t> key{0};          // a hash of the path, for forgetting it
  std::atomic<char*> path{nullptr};      // owned by the slot while recorded
};

constexpr size_t kSlotsPerBlock = 64;

struct Block {
  Slot slots[kSlotsPerBlock];
  std::atomic<Block*> next{nullptr};
};

struct Registry {
  constexpr Registry() {}
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Set by RemoveAll: from then on no file is created.
  std::atomic<uint32_t> closing{0};
  Block first;
  std::atomic<Block*> hint{nullptr};  // where a free slot was found last
};

// The process's registry. Constant-initialized, so that a signal handler
// may use it at any moment, before any call made a file.
Registry& Current();

// Creates a file by create (which makes it exclusively at path and returns it
// open, or null with errno set) and records it until it is forgotten. Null
// without calling create, errno EINTR, once RemoveAll has run. Where no slot
// can be had (memory is out), the file is made all the same, unrecorded.
FILE* Create(Registry& registry, const std::string& path, const std::function<FILE*()>& create);

// As Create, for a file that create makes (true) without a stream, such as
// a file that extraction's workers write ahead of the walk. The slot it is
// recorded in goes to recordedIn (null when unrecorded), for Forget.
bool Record(Registry& registry, const std::string& path, const std::function<bool()>& create,
            Slot** recordedIn = nullptr);

// True once RemoveAll has run: the process is ending, and nothing more is
// to be made or moved into place.
bool Closing(const Registry& registry);

// Ends the record of the file at path: it was moved or removed. Nothing
// happens for a path that is not recorded. With the slot that Record gave,
// no other slot is looked at.
void Forget(Registry& registry, const std::string& path);
void Forget(Registry& registry, Slot* slot, const std::string& path);

// Removes every recorded file and stops all further creation, for a process
// that is about to end. Waits (a second at most) for files being created at
// that moment on other threads. Async-signal-safe on POSIX; on Windows it may
// run on any thread, as console events do.
void RemoveAll(Registry& registry);

// The number of files recorded now; for tests.
size_t LiveCount(const Registry& registry);

}  // namespace zrvarn::temporary_files
