// tree_packer.cpp -- a walking thread, worker threads that deflate, one calling thread that writes in walk order.
#include "tree_packer.h"

#include <cstdio>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "src/boundary/result.h"

namespace zrvarn {

// One file of the walk. name and path (NUL-terminated, in its batch's
// buffers) are fixed when it is queued; the result and dataType are the
// worker's until its first chunk (dataType, result.sizeAtOpen) or its end
// (the rest) was taken.
struct TreePacker::Task final : OrderedPipeline::Job {
  const char* name = nullptr;
  const char16_t* path = nullptr;
  size_t nameAt = 0;  // offsets into the batch's buffers while it fills
  size_t pathAt = 0;
  bool device = false;
  SourceResult result;
  int dataType = Z_BINARY;
};

// Files the walk hands on together, kept alive as one: every task's pointer
// shares the batch's count. Their names and paths live in one buffer each,
// so a batch costs a few allocations rather than three per file, and is
// freed once, wherever its last file is let go of (memory freed on another
// thread than the one that took it contends for that thread's heap).
struct TreePacker::Batch {
  Batch() { tasks.reserve(kBatchFiles); }
  std::string names;     // each name followed by a NUL
  std::u16string paths;  // each path followed by a NUL
  std::vector<Task> tasks;  // reserved: never moves once a pointer to a task is out
};

// A worker's sink. It keeps the latest chunk back until the next one comes
// or the source ends, so that a file deflated into one chunk (any small
// file) is queued and finished under one lock. The chunks queue up in the
// task within the in-flight bound; the head task (the one being written)
// may always queue one, so the entry being written never waits for later
// ones.
class TreePacker::TaskSink final : public CompressedSink {
 public:
  TaskSink(OrderedPipeline& pipeline, Task& task, OrderedPipeline::Chunk& chunk)
      : pipeline_(pipeline), task_(task), chunk_(chunk) {}

  bool Take(const unsigned char* data, size_t size, int dataType) override {
    if (!started_) {
      started_ = true;
      task_.dataType = dataType;
    }
    if (holding_ && !pipeline_.Put(task_, chunk_, false)) return false;
    chunk_.assign(data, data + size);
    holding_ = true;
    return true;
  }

  // Queues the chunk kept back, if any, and ends the task.
  void Finish() {
    if (!holding_) chunk_.clear();
    pipeline_.Put(task_, chunk_, true);
  }

 private:
  OrderedPipeline& pipeline_;
  Task& task_;
  OrderedPipeline::Chunk& chunk_;  // the worker's own buffer
  bool started_ = false;
  bool holding_ = false;
};

// The calling thread's sink: straight into the archive.
class TreePacker::DirectSink final : public CompressedSink {
 public:
  DirectSink(RawEntry& entry, const SourceResult& result) : entry_(entry), result_(result) {}

  bool Take(const unsigned char* data, size_t size, int dataType) override {
    if (!entry_.open() && (failure = entry_.Open(result_.sizeAtOpen, dataType)) != kOk) return false;
    return (failure = entry_.Write(data, size)) == kOk;
  }

  int failure = kOk;

 private:
  RawEntry& entry_;
  const SourceResult& result_;
};

// The walking thread's sink: files become tasks, handed to the workers in
// batches. Any result but kOk stops the walk: the calling side failed and
// what the walk returns no longer counts.
class TreePacker::Feeder final : public WalkSink {
 public:
  explicit Feeder(TreePacker& packer) : packer_(packer) { jobs_.reserve(kBatchFiles); }

  int Add(std::string name, const std::u16string& path, bool device) override {
    if (packer_.walkStopped_.load(std::memory_order_relaxed)) return kFailure;
    if (!batch_) batch_ = std::make_shared<Batch>();
    Task& task = batch_->tasks.emplace_back();
    task.nameAt = batch_->names.size();
    batch_->names.append(name).push_back('\0');
    task.pathAt = batch_->paths.size();
    batch_->paths.append(path).push_back(u'\0');
    task.device = device;
    return batch_->tasks.size() < kBatchFiles || Flush() ? kOk : kFailure;
  }

  // Hands the files added since the last batch to the workers.
  bool Flush() { return !batch_ || packer_.pipeline_->Submit(Seal(), kMaxPendingFiles); }

 private:
  // Fixes the names and paths of the batch being filled and gives its tasks as jobs.
  std::vector<std::shared_ptr<OrderedPipeline::Job>>& Seal() {
    const std::shared_ptr<Batch> batch = std::move(batch_);
    for (Task& task : batch->tasks) {
      task.name = batch->names.c_str() + task.nameAt;
      task.path = batch->paths.c_str() + task.pathAt;
      jobs_.emplace_back(batch, &task);
    }
    return jobs_;
  }

  TreePacker& packer_;
  std::shared_ptr<Batch> batch_;  // being filled
  std::vector<std::shared_ptr<OrderedPipeline::Job>> jobs_;
};

// The walking thread, joined on every path out of Pack. What the walk
// returns or throws is read after the join.
class TreePacker::WalkThread {
 public:
  WalkThread(TreePacker& packer, const std::function<int(WalkSink&)>& walk) : packer_(packer), feeder_(packer) {
    thread_ = std::thread([this, &walk] {
      try {
        walked_ = walk(feeder_);
        feeder_.Flush();
      } catch (...) {
        thrown_ = std::current_exception();
      }
      packer_.pipeline_->Close();
    });
  }
  ~WalkThread() {
    if (!thread_.joinable()) return;
    packer_.pipeline_->Stop();
    packer_.walkStopped_.store(true, std::memory_order_relaxed);
    thread_.join();
  }
  WalkThread(const WalkThread&) = delete;
  WalkThread& operator=(const WalkThread&) = delete;

  int Join() {
    thread_.join();
    if (thrown_) std::rethrow_exception(thrown_);
    return walked_;
  }

 private:
  TreePacker& packer_;
  Feeder feeder_;
  int walked_ = kOk;
  std::exception_ptr thrown_;
  std::thread thread_;
};

TreePacker::TreePacker(ArchiveTarget& archive, unsigned threads) : archive_(archive) {
  if (threads <= 1) return;
  workers_.resize(threads);
  pipeline_ = std::make_unique<OrderedPipeline>(
      threads, kInFlightBytes, kInFlightBytes,
      [this](unsigned worker, OrderedPipeline::Job& job) { Work(worker, static_cast<Task&>(job)); },
      OrderedPipeline::Start::kOnDemand);
  if (pipeline_->workers() == 0) pipeline_.reset();
}

TreePacker::~TreePacker() {
  if (pipeline_) pipeline_->Stop();
}

void TreePacker::Work(unsigned worker, Task& task) {
  WorkerState& state = workers_[worker];
  // Each worker makes its own stream on first use; without it, what it takes is marked as failed.
  try {
    if (!state.deflater) state.deflater = std::make_unique<Deflater>();
    if (!state.buffers) state.buffers = std::make_unique<DeflateBuffers>();
    TaskSink sink(*pipeline_, task, state.chunk);
    DeflateSource(task.path, task.device, archive_.own, *state.deflater, *state.buffers, sink, task.result);
    sink.Finish();
  } catch (...) {
    task.result.kind = SourceResult::Kind::kNoMemory;
  }
}

void TreePacker::Fail(int result) {
  failure_ = result;
  head_.reset();
  if (pipeline_) pipeline_->Stop();
  walkStopped_.store(true, std::memory_order_relaxed);
}

int TreePacker::Conclude(RawEntry& entry, const SourceResult& result) {
  using Kind = SourceResult::Kind;
  if (result.kind == Kind::kSkipped) return kOk;
  if (result.kind == Kind::kNoMemory) {
    std::puts("Error allocating memory");
    return kFailure;
  }
  if (!entry.open() && entry.Open(result.sizeAtOpen, result.dataType) != kOk) return kArchiveWriteFailed;
  const int closed = entry.Close(result.uncompressed, result.crc);
  if (closed != kOk) return closed;
  return result.kind == Kind::kPacked ? kOk : kFailure;
}

void TreePacker::WriteTaken(Task& task, OrderedPipeline::Taken& taken) {
  if (!head_) head_.emplace(archive_, task.name);
  int result = kOk;
  if (!taken.chunks.empty() && !head_->open()) result = head_->Open(task.result.sizeAtOpen, task.dataType);
  for (auto chunk = taken.chunks.begin(); result == kOk && chunk != taken.chunks.end(); ++chunk) {
    result = head_->Write(chunk->data(), chunk->size());
  }
  if (result == kOk && taken.done) result = Conclude(*head_, task.result);
  if (result != kOk) {
    Fail(result);
    return;
  }
  if (taken.done) head_.reset();
}

void TreePacker::WriteAll() {
  std::vector<OrderedPipeline::Taken> taken;
  taken.reserve(kMaxPendingFiles);
  while (failure_ == kOk && pipeline_->TakeReady(taken, true)) {
    for (OrderedPipeline::Taken& took : taken) {
      if (failure_ != kOk) break;
      WriteTaken(static_cast<Task&>(*took.job), took);
    }
    pipeline_->RecycleTaken(taken);
  }
}

int TreePacker::PackHere(const char* name, const char16_t* path, bool device) {
  if (!ownDeflater_) ownDeflater_ = std::make_unique<Deflater>();
  if (!ownBuffers_) ownBuffers_ = std::make_unique<DeflateBuffers>();
  RawEntry entry(archive_, name);
  SourceResult result;
  DirectSink sink(entry, result);
  DeflateSource(path, device, archive_.own, *ownDeflater_, *ownBuffers_, sink, result);
  if (sink.failure != kOk) return sink.failure;
  return Conclude(entry, result);
}

int TreePacker::Add(std::string name, const std::u16string& path, bool device) {
  if (failure_ != kOk) return failure_;
  const int result = PackHere(name.c_str(), path.c_str(), device);
  if (result != kOk) failure_ = result;
  return failure_;
}

int TreePacker::Pack(const std::function<int(WalkSink&)>& walk) {
  if (pipeline_) {
    std::unique_ptr<WalkThread> walker;
    try {
      walker = std::make_unique<WalkThread>(*this, walk);
    } catch (const std::system_error&) {
      // Without a walking thread the calling thread does everything.
    }
    if (walker) {
      WriteAll();
      const int walked = walker->Join();
      walker.reset();
      pipeline_->Stop();
      return failure_ != kOk ? failure_ : walked;
    }
    pipeline_->Stop();
    pipeline_.reset();
  }
  const int walked = walk(*this);
  return failure_ != kOk ? failure_ : walked;
}

}  // namespace zrvarn
