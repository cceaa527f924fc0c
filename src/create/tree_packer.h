// tree_packer.h -- the files of a walk deflated on worker threads, written in walk order.
//
// The calling thread walks the tree and hands each file to Add; workers open,
// read and deflate the files in the order they were handed in, each with its
// own deflate stream, and the calling thread writes the finished entries
// through minizip's raw calls in exactly that order. The archive is thus byte
// for byte what one thread makes. Only the calling thread touches the archive
// handle, prints, or calls the host's tool library.
//
// Memory: the compressed bytes of entries not yet written are bounded by
// kInFlightBytes; the entry being written streams through its worker, one
// chunk at a time, whatever its size. The number of files handed in and not
// yet written is bounded too, so memory does not grow with the tree.
//
// No thread outlives the packer: Finish and the destructor stop and join them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "create.h"
#include "deflater.h"
#include "result.h"
#include "source_deflate.h"

namespace zrvarn {

// Threads that pack a tree: ZR_VARN_THREADS when it holds a number from 1 to
// 256, else the processors this process may run on, at most 32. 1 means the
// calling thread does everything itself.
unsigned PackingThreads();

// Reads a thread count as ZR_VARN_THREADS gives it: decimal digits only, a
// number from 1 to 256. False for anything else (which PackingThreads ignores).
bool ParseThreadCount(const char* text, unsigned& count);

class TreePacker {
 public:
  static constexpr size_t kInFlightBytes = 40u << 20;
  static constexpr size_t kMaxPendingFiles = 4096;

  // threads as PackingThreads gives it; 1 starts no thread.
  TreePacker(ArchiveTarget& archive, unsigned threads);
  ~TreePacker();
  TreePacker(const TreePacker&) = delete;
  TreePacker& operator=(const TreePacker&) = delete;

  // Adds the file at path (UTF-16) as the entry name (UTF-8). A device (a
  // FIFO, a character device) is read only after every earlier file was
  // written, and before any later one is opened, as one thread would. Returns
  // kOk, or the result of the first entry that failed (kFailure for a source
  // that could not be opened or read, kArchiveWriteFailed after a printed
  // archive failure); from then on nothing more is written.
  int Add(std::string name, const std::u16string& path, bool device);

  // Writes every entry still to come, stops the workers and returns the
  // result as Add does.
  int Finish();

 private:
  struct Task;
  class TaskSink;
  class DirectSink;

  void Work();
  void Stop();
  void Fail(int result);
  // Writes entries from the head of the walk while more than keep are
  // pending; waits for workers when block is set, else returns at the first
  // entry that is not ready.
  void Drain(size_t keep, bool block);
  int PackHere(std::string name, const std::u16string& path);
  int Conclude(RawEntry& entry, const SourceResult& result);

  ArchiveTarget& archive_;
  int failure_ = kOk;  // calling thread only

  std::mutex mutex_;
  std::condition_variable workReady_;  // a task was queued, or the workers stop
  std::condition_variable progress_;   // the head task has data or is done
  std::condition_variable room_;       // bytes were written, or the head moved
  std::deque<std::shared_ptr<Task>> queue_;    // not yet taken by a worker
  std::deque<std::shared_ptr<Task>> pending_;  // not yet written, in walk order
  size_t inFlight_ = 0;
  bool stopping_ = false;

  std::unique_ptr<RawEntry> head_;  // the entry being written; calling thread only
  std::vector<std::thread> workers_;
  std::unique_ptr<Deflater> ownDeflater_;  // for files packed on the calling thread
  std::unique_ptr<DeflateBuffers> ownBuffers_;
};

}  // namespace zrvarn
