// tree_packer.h -- the files of a walk deflated on worker threads, written in walk order.
//
// With more than one thread, the walk runs ahead on a thread of its own: it
// lists and sorts the directories, makes each file's entry name and hands
// the files, in batches, to workers that open, read and deflate them in that
// order, each with its own deflate stream (the hand-off and the workers are
// an OrderedPipeline). The calling thread only writes the finished entries
// through minizip's raw calls in exactly that order, taking every entry that
// is ready at once. The archive is thus byte for byte what one thread makes.
// Only the calling thread touches the archive handle, prints, or calls the
// host's tool library; the walking thread and the workers use the platform
// layer and zlib alone.
//
// A device (a FIFO, a socket, a device: anything but a regular file or a
// directory) is never opened, so nothing waits on one: it packs as a file
// that cannot be opened, at every thread count.
//
// Memory: the compressed bytes of entries not yet written are bounded by
// kInFlightBytes; the entry being written streams through its worker, one
// chunk at a time, whatever its size. The number of files handed in and not
// yet written is bounded too (the walk waits), so memory does not grow with
// the tree.
//
// No thread outlives Pack: the walking thread and the workers are stopped
// and joined on every path.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "create.h"
#include "deflater.h"
#include "src/common/ordered_pipeline.h"
#include "src/boundary/result.h"
#include "source_deflate.h"

namespace zrvarn {

// Threads that pack a tree, as WorkerThreads (ordered_pipeline.h) gives them.
inline unsigned PackingThreads() { return WorkerThreads(); }

class TreePacker final : public WalkSink {
 public:
  static constexpr size_t kInFlightBytes = 40u << 20;
  static constexpr size_t kMaxPendingFiles = 4096;
  // Files the walk hands to the workers at once: one lock and at most one
  // wake-up per batch rather than per file.
  static constexpr size_t kBatchFiles = 16;

  // threads as PackingThreads gives it; 1 starts no thread.
  TreePacker(ArchiveTarget& archive, unsigned threads);
  ~TreePacker();
  TreePacker(const TreePacker&) = delete;
  TreePacker& operator=(const TreePacker&) = delete;

  // Runs walk, which hands the files of a tree to the sink it is given, and
  // packs every file handed in, in that order. Returns the result of the
  // first entry that failed (kFailure for a source that could not be opened
  // or read, kArchiveWriteFailed after a printed archive failure; from then
  // on nothing more is written and the walk is stopped), else walk's result.
  // What walk throws is thrown again here, once every thread is joined.
  int Pack(const std::function<int(WalkSink&)>& walk);

  // The sink of a walk on the calling thread (one thread): packs the file
  // at once. A walk through Pack gets this sink only when no thread runs.
  int Add(std::string name, const std::u16string& path, bool device) override;

 private:
  struct Task;
  struct Batch;
  class TaskSink;
  class DirectSink;
  class Feeder;
  class WalkThread;

  void Work(unsigned worker, Task& task);
  void Fail(int result);
  // Writes the entries the workers finished, in walk order, until the walk
  // has ended and every entry is written, or one failed.
  void WriteAll();
  void WriteTaken(Task& task, OrderedPipeline::Taken& taken);
  int PackHere(const char* name, const char16_t* path, bool device);
  int Conclude(RawEntry& entry, const SourceResult& result);

  ArchiveTarget& archive_;
  int failure_ = kOk;  // calling thread only

  // Each worker's deflate stream, buffers and chunk, made on first use.
  struct WorkerState {
    std::unique_ptr<Deflater> deflater;
    std::unique_ptr<DeflateBuffers> buffers;
    OrderedPipeline::Chunk chunk;
  };
  std::vector<WorkerState> workers_;
  std::optional<RawEntry> head_;  // the entry being written; calling thread only

  // Set once packing failed or ends early: the walk stops at its next file.
  std::atomic<bool> walkStopped_{false};

  std::unique_ptr<OrderedPipeline> pipeline_;  // declared after what its workers use: they stop first
  std::unique_ptr<Deflater> ownDeflater_;  // for files packed on the calling thread
  std::unique_ptr<DeflateBuffers> ownBuffers_;
};

}  // namespace zrvarn
