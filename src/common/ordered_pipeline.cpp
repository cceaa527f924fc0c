// ordered_pipeline.cpp -- workers that run jobs, one calling thread that takes their bytes in order.
#include "ordered_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "src/platform/platform.h"

namespace zrvarn {

namespace {

// Runs jobs on worker threads and hands their bytes to one taking thread in the order of pending_.
// Workers pick jobs from queue_ and add chunks to them through Queue, while the taker empties the
// job at the front of pending_. mutex_ guards both queues and the counts, and four condition
// variables wake idle workers, jobs waiting for room, a waiting producer and the taker. Taken
// bytes count in inFlight_ until they are recycled, so the taker must give chunks back.
constexpr unsigned kMaxDefaultThreads = 32;
constexpr unsigned kMaxThreads = 256;

}  // namespace

// Takes decimal digits alone, for 1 to 256, and leaves count untouched otherwise. The loop ends
// once value passes 256, so a long number cannot overflow: "99999" stops at 999 with digits left
// over and is refused.
bool ParseThreadCount(const char* text, unsigned& count) {
  if (text == nullptr) return false;
  unsigned value = 0;
  const char* digit = text;
  for (; *digit >= '0' && *digit <= '9' && value <= kMaxThreads; ++digit) value = value * 10 + (*digit - '0');
  if (digit == text || *digit != '\0' || value < 1 || value > kMaxThreads) return false;
  count = value;
  return true;
}

unsigned WorkerThreads() {
  unsigned count = 0;
  if (ParseThreadCount(std::getenv("ZR_VARN_THREADS"), count)) return count;
  return std::min(platform::UsableProcessors(), kMaxDefaultThreads);
}

OrderedPipeline::OrderedPipeline(unsigned threads, size_t inFlightBytes, size_t jobBytes, Work work, Start start)
    : work_(std::move(work)),
      inFlightBytes_(inFlightBytes),
      jobBytes_(jobBytes),
      maxWorkers_(threads <= 1 ? 0 : threads),
      start_(start) {
  if (maxWorkers_ == 0) return;
  workers_.reserve(maxWorkers_);
  // Fewer threads than asked for do the same work; none at all leaves it to
  // the calling thread.
  const unsigned first = start == Start::kAll ? maxWorkers_ : 1;
  while (workers_.size() < first && StartWorker()) {
  }
}

bool OrderedPipeline::StartWorker() {
  const unsigned worker = workers();
  try {
    workers_.emplace_back([this, worker] { Run(worker); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

OrderedPipeline::~OrderedPipeline() { Stop(); }

// Pending jobs are marked dropped so that a worker inside Put gets false and can return. The join
// comes after the unlock, since workers need mutex_ to leave. A second call finds nothing to join.
void OrderedPipeline::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    for (const std::shared_ptr<Job>& job : pending_) job->dropped = true;
    pending_.clear();
  }
  workReady_.notify_all();
  room_.notify_all();
  orderRoom_.notify_all();
  progress_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void OrderedPipeline::Run(unsigned worker) {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_;
      workReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      // PopHead takes a job out of pending_ alone, so a dropped one can still turn up in queue_.
      if (job->dropped) continue;
    }
    work_(worker, *job);
    // Queue has already set done and woken a waiting taker for a last chunk.
    if (job->finishedByWorker) continue;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
      wake = waitingForHead_ && !pending_.empty() && pending_.front() == job;
    }
    if (wake) progress_.notify_one();
  }
}

bool OrderedPipeline::Put(Job& job, const unsigned char* data, size_t size) {
  Chunk chunk;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    TakeSpare(chunk);
  }
  try {
    chunk.assign(data, data + size);
  } catch (...) {
    return false;
  }
  return Queue(job, chunk, false, false);
}

// On success the bytes are moved away and chunk gets a spare buffer if there is one; on false it
// still holds its bytes.
bool OrderedPipeline::Put(Job& job, Chunk& chunk, bool last) { return Queue(job, chunk, last, true); }

bool OrderedPipeline::Queue(Job& job, Chunk& chunk, bool last, bool giveSpare) {
  const size_t size = chunk.size();
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Room that frees up goes to the earliest job waiting for it: the
    // calling thread needs its bytes first.
    const auto earlierWaits = [&] {
      if (waitingForRoom_ == 0) return false;
      for (const std::shared_ptr<Job>& other : pending_) {
        if (other.get() == &job) return false;
        if (other->waitingForRoom) return true;
      }
      return false;
    };
    const auto mayQueue = [&] {
      if (stopping_ || job.dropped) return true;
      const bool head = !pending_.empty() && pending_.front().get() == &job;
      // A head with nothing queued gets through whatever its size: later jobs may have used up
      // inFlightBytes_, and the taker waits for this one, so holding it back would stop both.
      if (head) return job.queued == 0 || (inFlight_ + size <= inFlightBytes_ && job.queued + size <= jobBytes_);
      if (inFlight_ + size > inFlightBytes_ || earlierWaits()) return false;
      if (job.queued + size <= jobBytes_) return true;
      // Past the job bound, the n-th job behind the head may hold up to a
      // 2^(n-1)-th of the bound: the nearer a job, the more it may run ahead.
      size_t behind = 0;
      while (behind < pending_.size() && pending_[behind].get() != &job) ++behind;
      // With inFlightBytes_ at 64 MiB, the job next to the head may hold 64 MiB, the one after it
      // 32 and the third 16, with jobBytes_ as the least. The cap of 20 keeps the shift inside the
      // width of size_t.
      const size_t share = inFlightBytes_ >> std::min<size_t>(behind - 1, 20);
      return job.queued + size <= std::max(share, jobBytes_);
    };
    if (!mayQueue()) {
      // Counted under the same lock as the test, so a thread that frees room later sees the waiter
      // and wakes it.
      ++waitingForRoom_;
      job.waitingForRoom = true;
      room_.wait(lock, mayQueue);
      job.waitingForRoom = false;
      --waitingForRoom_;
      // Jobs behind this one may have waited for it.
      if (waitingForRoom_ > 0) room_.notify_all();
    }
    if (stopping_ || job.dropped) return false;
    if (size > 0) {
      job.chunks.push_back(std::move(chunk));
      job.queued += size;
      inFlight_ += size;
    }
    if (giveSpare) TakeSpare(chunk);
    // A last chunk ends the job under this lock: Run need not take another.
    job.done = last;
    job.finishedByWorker = last;
    wake = waitingForHead_ && pending_.front().get() == &job;
  }
  if (wake) progress_.notify_one();
  return true;
}

void OrderedPipeline::TakeSpare(Chunk& chunk) {
  chunk.clear();
  if (spare_.empty()) return;
  chunk = std::move(spare_.back());
  spare_.pop_back();
}

void OrderedPipeline::KeepSpare(Chunk& chunk) {
  if (spare_.size() < kSpareChunks) {
    try {
      spare_.push_back(std::move(chunk));
    } catch (...) {
      // Then it is freed as any other.
    }
  }
  chunk = Chunk();
}
void OrderedPipeline::Submit(std::shared_ptr<Job> job) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(job);
    queue_.push_back(std::move(job));
    wake = idle_ > 0;
  }
  if (wake) workReady_.notify_one();
}

void OrderedPipeline::Submit(std::vector<std::shared_ptr<Job>>& jobs) {
  if (jobs.empty()) return;
  unsigned wake = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    AppendJobs(jobs);
    wake = static_cast<unsigned>(std::min<size_t>(idle_, jobs.size()));
  }
  jobs.clear();
  WakeWorkers(wake);
}

// The taker gets jobs in the order of the vector while workers begin them in workOrder: with {2,
// 0, 1} the third starts first but is still taken last. workOrder must name each index once, for a
// job left out is not run and would hold up the taker.
void OrderedPipeline::Submit(std::vector<std::shared_ptr<Job>>& jobs, const std::vector<size_t>& workOrder) {
  if (jobs.empty()) return;
  unsigned wake = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // As in AppendJobs: a job is in both queues or in neither.
    const size_t ordered = pending_.size();
    const size_t queued = queue_.size();
    try {
      for (const std::shared_ptr<Job>& job : jobs) pending_.push_back(job);
      for (const size_t index : workOrder) queue_.push_back(jobs[index]);
    } catch (...) {
      pending_.resize(ordered);
      queue_.resize(queued);
      throw;
    }
    wake = static_cast<unsigned>(std::min<size_t>(idle_, jobs.size()));
  }
  jobs.clear();
  WakeWorkers(wake);
}

// For one producer at a time, as there is a single flag and threshold. With maxPending 64 it
// blocks at 64 and resumes at 32, so it is not woken for each job taken. The bound is tested
// before appending, so a batch may carry pending_ past it.
bool OrderedPipeline::Submit(std::vector<std::shared_ptr<Job>>& jobs, size_t maxPending) {
  unsigned wake = 0;
  bool wakeTaker = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stopping_ && pending_.size() >= maxPending) {
      producerWaits_ = true;
      producerResumesAt_ = maxPending / 2;
      orderRoom_.wait(lock, [&] { return stopping_ || pending_.size() <= producerResumesAt_; });
      producerWaits_ = false;
    }
    if (stopping_) {
      jobs.clear();
      return false;
    }
    wakeTaker = waitingForHead_ && pending_.empty() && !jobs.empty();
    AppendJobs(jobs);
    wake = static_cast<unsigned>(std::min<size_t>(idle_, jobs.size()));
  }
  jobs.clear();
  if (wakeTaker) progress_.notify_one();
  if (wake == 1) {
    workReady_.notify_one();
  } else if (wake > 1) {
    workReady_.notify_all();
  }
  return true;
}

void OrderedPipeline::WakeWorkers(unsigned count) {
  if (count == 1) {
    workReady_.notify_one();
  } else if (count > 1) {
    workReady_.notify_all();
  }
}

void OrderedPipeline::AppendJobs(std::vector<std::shared_ptr<Job>>& jobs) {
  // A job is in both queues or in neither, whatever throws: one in the order
  // that no worker would take would hold the calling thread forever.
  for (std::shared_ptr<Job>& job : jobs) {
    queue_.push_back(job);
    try {
      pending_.push_back(std::move(job));
    } catch (...) {
      queue_.pop_back();
      throw;
    }
  }
}

// The job enters pending_ but not queue_, so no worker runs it. TakeReady reports it as held when
// it reaches the front and leaves it there until PopHead.
bool OrderedPipeline::SubmitHeld(std::shared_ptr<Job> job) {
  bool wakeTaker = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    job->held = true;
    wakeTaker = waitingForHead_ && pending_.empty();
    pending_.push_back(std::move(job));
  }
  if (wakeTaker) progress_.notify_one();
  return true;
}

// Lets TakeReady return false once pending_ is empty instead of waiting for more; jobs already
// submitted still run and are taken.
void OrderedPipeline::Close() {
  bool wakeTaker = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    wakeTaker = waitingForHead_;
  }
  if (wakeTaker) progress_.notify_one();
}

bool OrderedPipeline::OrderRoomFreed() const { return producerWaits_ && pending_.size() <= producerResumesAt_; }

// False means a stop, a closed and empty order, or nothing ready without block. Before waiting, an
// on-demand pipeline adds a worker if jobs are queued and none is idle.
bool OrderedPipeline::TakeReady(std::vector<Taken>& taken, bool block) {
  bool wakeProducer = false;
  bool wakeRoom = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [&] {
      if (stopping_) return true;
      if (pending_.empty()) return closed_;
      const Job& head = *pending_.front();
      return head.done || head.held || !head.chunks.empty();
    };
    if (!ready()) {
      if (!block) return false;
      // Under the lock, so that the new worker finds the queue as it is.
      if (start_ == Start::kOnDemand && idle_ == 0 && !queue_.empty() && workers() < maxWorkers_) StartWorker();
      waitingForHead_ = true;
      progress_.wait(lock, ready);
      waitingForHead_ = false;
    }
    if (stopping_ || pending_.empty()) return false;
    // Takes finished jobs off the front, then at most one that is not done. With A and B done, C
    // still running with two chunks and D done, this gives A, B and C's chunks; D waits behind C.
    while (!pending_.empty()) {
      const std::shared_ptr<Job>& job = pending_.front();
      if (!job->done && !job->held && job->chunks.empty()) break;
      taken.emplace_back();
      Taken& took = taken.back();
      took.job = job;
      took.chunks = std::move(job->chunks);
      job->chunks.clear();
      job->queued = 0;
      took.done = job->done;
      took.held = job->held;
      if (!took.done) break;
      pending_.pop_front();
    }
    wakeProducer = OrderRoomFreed();
    wakeRoom = waitingForRoom_ > 0;
  }
  if (wakeProducer) orderRoom_.notify_one();
  // Waiters have different limits, so all must test again; waking one might pick a job that still
  // has no room.
  if (wakeRoom) room_.notify_all();
  return true;
}

void OrderedPipeline::RecycleTaken(std::vector<Taken>& taken) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Taken& took : taken) {
      for (Chunk& chunk : took.chunks) {
        // Chunks must come back with the size they were queued with, or the count drifts; the min
        // keeps it from wrapping below zero.
        inFlight_ -= std::min(chunk.size(), inFlight_);
        KeepSpare(chunk);
      }
    }
    wake = waitingForRoom_ > 0;
  }
  // The jobs themselves are freed here, outside the lock.
  taken.clear();
  if (wake) room_.notify_all();
}

size_t OrderedPipeline::pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

std::shared_ptr<OrderedPipeline::Job> OrderedPipeline::Head() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.empty() ? nullptr : pending_.front();
}

// The job stays at the front even when done is true; PopHead removes it. Chunks are appended to
// what the caller already holds.
bool OrderedPipeline::TakeHead(Chunks& chunks, bool& done, bool block) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (pending_.empty()) return false;
  Job& job = *pending_.front();
  const auto ready = [&] { return job.done || !job.chunks.empty(); };
  if (!ready()) {
    if (!block) return false;
    waitingForHead_ = true;
    progress_.wait(lock, ready);
    waitingForHead_ = false;
  }
  for (Chunk& chunk : job.chunks) chunks.push_back(std::move(chunk));
  job.chunks.clear();
  job.queued = 0;
  done = job.done;
  return true;
}

void OrderedPipeline::Recycle(Chunk& chunk) {
  const size_t bytes = chunk.size();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ -= std::min(bytes, inFlight_);
    wake = waitingForRoom_ > 0;
    KeepSpare(chunk);
  }
  if (wake) room_.notify_all();
}

void OrderedPipeline::Recycle(Chunks& chunks) {
  for (Chunk& chunk : chunks) Recycle(chunk);
  chunks.clear();
}

void OrderedPipeline::PopHead() {
  bool wake = false;
  bool wakeProducer = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) return;
    Job& job = *pending_.front();
    // An unfinished job is dropped: its worker's next Put returns false, and Run skips it if it
    // has not begun.
    job.dropped = !job.done;
    // Bytes not yet taken will not be recycled, so they leave the count here; taken ones leave
    // through Recycle.
    inFlight_ -= std::min(job.queued, inFlight_);
    job.chunks.clear();
    job.queued = 0;
    pending_.pop_front();
    wake = waitingForRoom_ > 0;
    wakeProducer = OrderRoomFreed();
  }
  if (wakeProducer) orderRoom_.notify_one();
  if (wake) room_.notify_all();
}

}  // namespace zrvarn
