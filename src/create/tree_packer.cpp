// tree_packer.cpp -- worker threads that deflate, one calling thread that writes in walk order.
#include "tree_packer.h"

#include <cstdio>
#include <new>

#include "result.h"

namespace zrvarn {

// One file of the walk. name and path are fixed when it is queued; the
// result and dataType are the worker's until its first chunk (dataType,
// result.sizeAtOpen) or its end (the rest) was taken.
struct TreePacker::Task final : OrderedPipeline::Job {
  Task(std::string n, const std::u16string& p) : name(std::move(n)), path(p) {}
  const std::string name;
  const std::u16string path;
  SourceResult result;
  int dataType = Z_BINARY;
  bool started = false;  // worker only
};

// A worker's sink: chunks queue up in the task, within the in-flight bound.
// The head task (the one being written) may always queue one chunk, so the
// entry being written never waits for later ones.
class TreePacker::TaskSink final : public CompressedSink {
 public:
  TaskSink(TreePacker& packer, Task& task) : packer_(packer), task_(task) {}

  bool Take(const unsigned char* data, size_t size, int dataType) override {
    if (!task_.started) {
      task_.started = true;
      task_.dataType = dataType;
    }
    return packer_.pipeline_->Put(task_, data, size);
  }

 private:
  TreePacker& packer_;
  Task& task_;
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

TreePacker::TreePacker(ArchiveTarget& archive, unsigned threads) : archive_(archive) {
  if (threads <= 1) return;
  deflaters_.resize(threads);
  buffers_.resize(threads);
  pipeline_ = std::make_unique<OrderedPipeline>(threads, kInFlightBytes, kInFlightBytes, [this](unsigned worker, OrderedPipeline::Job& job) {
    Work(worker, static_cast<Task&>(job));
  });
  if (pipeline_->workers() == 0) pipeline_.reset();
}

TreePacker::~TreePacker() {
  if (pipeline_) pipeline_->Stop();
}

void TreePacker::Work(unsigned worker, Task& task) {
  // Each worker makes its own stream on first use; without it, what it takes is marked as failed.
  try {
    if (!deflaters_[worker]) deflaters_[worker] = std::make_unique<Deflater>();
    if (!buffers_[worker]) buffers_[worker] = std::make_unique<DeflateBuffers>();
    TaskSink sink(*this, task);
    DeflateSource(task.path.c_str(), archive_.own, *deflaters_[worker], *buffers_[worker], sink, task.result);
  } catch (...) {
    task.result.kind = SourceResult::Kind::kNoMemory;
  }
}

void TreePacker::Fail(int result) {
  failure_ = result;
  head_.reset();
  if (pipeline_) pipeline_->Stop();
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

void TreePacker::Drain(size_t keep, bool block) {
  while (failure_ == kOk && pipeline_ && pipeline_->pending() > keep) {
    OrderedPipeline::Chunks chunks;
    bool done = false;
    const std::shared_ptr<OrderedPipeline::Job> job = pipeline_->Head();
    if (!job || !pipeline_->TakeHead(chunks, done, block)) return;
    Task& task = static_cast<Task&>(*job);
    if (!head_) head_ = std::make_unique<RawEntry>(archive_, task.name);
    int result = kOk;
    if (!chunks.empty() && !head_->open()) result = head_->Open(task.result.sizeAtOpen, task.dataType);
    for (auto chunk = chunks.begin(); result == kOk && chunk != chunks.end(); ++chunk) {
      result = head_->Write(chunk->data(), chunk->size());
    }
    pipeline_->Recycle(chunks);
    if (result == kOk && done) result = Conclude(*head_, task.result);
    if (done) pipeline_->PopHead();
    if (result != kOk) {
      Fail(result);
      return;
    }
    if (done) head_.reset();
  }
}

int TreePacker::PackHere(std::string name, const std::u16string& path) {
  if (!ownDeflater_) ownDeflater_ = std::make_unique<Deflater>();
  if (!ownBuffers_) ownBuffers_ = std::make_unique<DeflateBuffers>();
  RawEntry entry(archive_, std::move(name));
  SourceResult result;
  DirectSink sink(entry, result);
  DeflateSource(path.c_str(), archive_.own, *ownDeflater_, *ownBuffers_, sink, result);
  if (sink.failure != kOk) return sink.failure;
  return Conclude(entry, result);
}

int TreePacker::Add(std::string name, const std::u16string& path, bool device) {
  if (failure_ != kOk) return failure_;
  if (!pipeline_ || device) {
    SubmitBatch();
    Drain(0, true);
    if (failure_ != kOk) return failure_;
    const int result = PackHere(std::move(name), path);
    if (result != kOk) Fail(result);
    return failure_;
  }
  batch_.push_back(std::make_shared<Task>(std::move(name), path));
  if (batch_.size() >= kBatchFiles) SubmitBatch();
  Drain(0, false);
  Drain(kMaxPendingFiles, true);
  return failure_;
}

void TreePacker::SubmitBatch() {
  if (pipeline_ && failure_ == kOk) pipeline_->Submit(batch_);
  batch_.clear();
}

int TreePacker::Finish() {
  SubmitBatch();
  Drain(0, true);
  if (pipeline_) pipeline_->Stop();
  return failure_;
}

}  // namespace zrvarn
