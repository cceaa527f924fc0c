// tree_packer.cpp -- worker threads that deflate, one calling thread that writes in walk order.
#include "tree_packer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include "result.h"
#include "src/platform/platform.h"

namespace zrvarn {

namespace {

constexpr unsigned kMaxDefaultThreads = 32;
constexpr unsigned kMaxThreads = 256;

}  // namespace

bool ParseThreadCount(const char* text, unsigned& count) {
  if (text == nullptr) return false;
  unsigned value = 0;
  const char* digit = text;
  for (; *digit >= '0' && *digit <= '9' && value <= kMaxThreads; ++digit) value = value * 10 + (*digit - '0');
  if (digit == text || *digit != '\0' || value < 1 || value > kMaxThreads) return false;
  count = value;
  return true;
}

unsigned PackingThreads() {
  unsigned count = 0;
  if (ParseThreadCount(std::getenv("ZR_VARN_THREADS"), count)) return count;
  return std::min(platform::UsableProcessors(), kMaxDefaultThreads);
}

// One file of the walk. name and path are fixed when it is queued; the
// result is the worker's until done is set; everything else is guarded by
// the packer's mutex.
struct TreePacker::Task {
  Task(std::string n, const std::u16string& p) : name(std::move(n)), path(p) {}
  const std::string name;
  const std::u16string path;
  SourceResult result;
  std::deque<std::vector<unsigned char>> chunks;
  size_t queued = 0;  // bytes in chunks
  int dataType = Z_BINARY;
  bool started = false;  // the first chunk came, dataType and result.sizeAtOpen are set
  bool done = false;
};

// A worker's sink: chunks queue up in the task, within the in-flight bound.
// The head task (the one being written) may always queue one chunk, so the
// entry being written never waits for later ones.
class TreePacker::TaskSink final : public CompressedSink {
 public:
  TaskSink(TreePacker& packer, Task& task) : packer_(packer), task_(task) {}

  bool Take(const unsigned char* data, size_t size, int dataType) override {
    std::vector<unsigned char> chunk(data, data + size);
    std::unique_lock<std::mutex> lock(packer_.mutex_);
    packer_.room_.wait(lock, [&] {
      if (packer_.stopping_ || packer_.inFlight_ + size <= kInFlightBytes) return true;
      return task_.queued == 0 && !packer_.pending_.empty() && packer_.pending_.front().get() == &task_;
    });
    if (packer_.stopping_) return false;
    if (!task_.started) {
      task_.started = true;
      task_.dataType = dataType;
    }
    task_.chunks.push_back(std::move(chunk));
    task_.queued += size;
    packer_.inFlight_ += size;
    lock.unlock();
    packer_.progress_.notify_one();
    return true;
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
  try {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for still pack the same bytes; none at all
    // leaves the work to the calling thread.
  }
}

TreePacker::~TreePacker() { Stop(); }

void TreePacker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  workReady_.notify_all();
  room_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void TreePacker::Work() {
  std::unique_ptr<Deflater> deflater;
  std::unique_ptr<DeflateBuffers> buffers;
  try {
    deflater = std::make_unique<Deflater>();
    buffers = std::make_unique<DeflateBuffers>();
  } catch (...) {
    // Without its stream this worker marks what it takes as failed.
  }
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      if (!deflater || !buffers) throw std::bad_alloc();
      TaskSink sink(*this, *task);
      DeflateSource(task->path.c_str(), archive_.own, *deflater, *buffers, sink, task->result);
    } catch (...) {
      task->result.kind = SourceResult::Kind::kNoMemory;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task->done = true;
    }
    progress_.notify_one();
  }
}

void TreePacker::Fail(int result) {
  failure_ = result;
  head_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    pending_.clear();
    inFlight_ = 0;
  }
  workReady_.notify_all();
  room_.notify_all();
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
  while (failure_ == kOk) {
    std::deque<std::vector<unsigned char>> chunks;
    size_t bytes = 0;
    bool done = false;
    std::shared_ptr<Task> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (pending_.size() <= keep) return;
      task = pending_.front();
      const auto ready = [&] { return task->done || !task->chunks.empty(); };
      if (block) {
        progress_.wait(lock, ready);
      } else if (!ready()) {
        return;
      }
      chunks.swap(task->chunks);
      bytes = task->queued;
      task->queued = 0;
      done = task->done;
    }
    if (!head_) head_ = std::make_unique<RawEntry>(archive_, task->name);
    int result = kOk;
    if (!chunks.empty() && !head_->open()) result = head_->Open(task->result.sizeAtOpen, task->dataType);
    for (auto chunk = chunks.begin(); result == kOk && chunk != chunks.end(); ++chunk) {
      result = head_->Write(chunk->data(), chunk->size());
    }
    chunks.clear();
    if (result == kOk && done) result = Conclude(*head_, task->result);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inFlight_ -= bytes;
      if (done) pending_.pop_front();
    }
    room_.notify_all();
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
  if (workers_.empty() || device) {
    Drain(0, true);
    if (failure_ != kOk) return failure_;
    const int result = PackHere(std::move(name), path);
    if (result != kOk) Fail(result);
    return failure_;
  }
  auto task = std::make_shared<Task>(std::move(name), path);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(task);
    queue_.push_back(task);
  }
  workReady_.notify_one();
  Drain(0, false);
  Drain(kMaxPendingFiles, true);
  return failure_;
}

int TreePacker::Finish() {
  Drain(0, true);
  Stop();
  return failure_;
}

}  // namespace zrvarn
