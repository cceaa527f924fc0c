// tree_packer.h -- the files of a walk deflated on worker threads, written in walk order.
//
// The calling thread walks the tree and hands each file to Add; workers open,
// read and deflate the files in the order they were handed in, each with its
// own deflate stream (the hand-off and the workers are an OrderedPipeline), and the calling thread writes the finished entries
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

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "create.h"
#include "deflater.h"
#include "ordered_pipeline.h"
#include "result.h"
#include "source_deflate.h"

namespace zrvarn {

// Threads that pack a tree, as WorkerThreads (ordered_pipeline.h) gives them.
inline unsigned PackingThreads() { return WorkerThreads(); }

class TreePacker {
 public:
  static constexpr size_t kInFlightBytes = 40u << 20;
  static constexpr size_t kMaxPendingFiles = 4096;
  // Files handed to the workers at once: one wake-up and one lock per batch
  // rather than per file, which the calling thread's profile showed on
  // many small files.
  static constexpr size_t kBatchFiles = 16;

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

  void Work(unsigned worker, Task& task);
  // Hands the files added since the last batch to the workers.
  void SubmitBatch();
  void Fail(int result);
  // Writes entries from the head of the walk while more than keep are
  // pending; waits for workers when block is set, else returns at the first
  // entry that is not ready.
  void Drain(size_t keep, bool block);
  int PackHere(std::string name, const std::u16string& path);
  int Conclude(RawEntry& entry, const SourceResult& result);

  ArchiveTarget& archive_;
  int failure_ = kOk;  // calling thread only

  // Each worker's deflate stream and buffers, made before the workers start.
  std::vector<std::unique_ptr<Deflater>> deflaters_;
  std::vector<std::unique_ptr<DeflateBuffers>> buffers_;
  std::unique_ptr<RawEntry> head_;  // the entry being written; calling thread only
  std::vector<std::shared_ptr<OrderedPipeline::Job>> batch_;  // added, not yet handed out
  std::unique_ptr<OrderedPipeline> pipeline_;  // declared last: its workers stop before the rest goes
  std::unique_ptr<Deflater> ownDeflater_;  // for files packed on the calling thread
  std::unique_ptr<DeflateBuffers> ownBuffers_;
};

}  // namespace zrvarn
