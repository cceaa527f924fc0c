// ordered_pipeline.h -- jobs run on worker threads, their bytes taken on the calling thread in the order given.
//
// Packing (deflating files) and extraction (decoding entries) share this
// machinery; each keeps only its own work. The calling thread submits jobs
// in the order their results must be used; workers take them in that order
// and hand their bytes over in chunks; the calling thread takes the chunks
// of the head job (the oldest not yet finished with) and nothing else, so
// whatever it does with them happens in submission order, exactly as if it
// had done the work itself.
//
// Memory: the bytes of jobs not yet taken are bounded by the in-flight
// bound given at construction; the head job's by the job bound too, since
// the calling thread takes its bytes as they come and a lead on it buys
// nothing (jobs behind it may fill the rest of the bound). Past the job
// bound, the n-th job behind the head may hold a 2^(n-1)-th of the bound,
// and room that frees up goes to the earliest job that waits for it: the
// nearer a job, the sooner the calling thread needs its bytes. The head job may always queue one chunk
// whatever the bound, so it streams through its worker whatever its size,
// and never waits for later jobs.
//
// Wake-ups: the calling thread is woken only while it waits for the head,
// a worker for room only while it waits for room, and a new job wakes a
// worker only when one is idle.
//
// Jobs may also be submitted from a thread of their own (a producer running
// ahead of the calling thread, bounded by the number of jobs in the order),
// and taken in runs: TakeReady hands over, under one lock, every job at the
// head that is finished, and RecycleTaken gives their buffers back under
// one more, so a job small enough for one chunk costs the calling thread no
// lock of its own.
//
// No thread outlives the pipeline: Stop and the destructor drop every job
// and join every worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zrvarn {

// Reads a thread count as ZR_VARN_THREADS gives it: decimal digits only, a
// number from 1 to 256. False for anything else (which WorkerThreads ignores).
bool ParseThreadCount(const char* text, unsigned& count);

// Threads that pack a tree or extract an archive: ZR_VARN_THREADS when it
// holds a number from 1 to 256, else the processors this process may run on,
// at most 32. 1 means the calling thread does everything itself.
unsigned WorkerThreads();

class OrderedPipeline {
 public:
  using Chunk = std::vector<unsigned char>;
  using Chunks = std::deque<Chunk>;

  // One unit of work. What a subclass adds is written by the worker before
  // it puts a chunk or returns, and read by the calling thread after it took
  // that chunk or saw the job done: the pipeline's lock orders the two.
  class Job {
   public:
    virtual ~Job() = default;

   private:
    friend class OrderedPipeline;
    std::vector<Chunk> chunks;  // a vector: a job that never queues allocates nothing for them
    size_t queued = 0;  // bytes in chunks
    bool done = false;
    bool dropped = false;
    bool held = false;  // in the order only: the calling thread does its work
    bool waitingForRoom = false;  // its worker waits in Put
    bool finishedByWorker = false;  // its worker's own: PutLast marked it done
  };

  // What TakeReady hands over of one job.
  struct Taken {
    std::shared_ptr<Job> job;
    std::vector<Chunk> chunks;
    bool done = false;  // every chunk of the job is here and it left the order
    bool held = false;  // a held job at the head: the caller works it and pops it
  };

  // work(worker, job) runs a job on worker number worker (0 to threads - 1),
  // putting its bytes with Put.
  using Work = std::function<void(unsigned worker, Job& job)>;

  // How many of the workers start at once.
  enum class Start {
    kAll,
    // One at first; then one more each time TakeReady would wait for the
    // head while every worker is busy and jobs wait for one: a worker the
    // calling thread would not wait for could not make it any faster.
    kOnDemand,
  };

  // Starts threads workers, or the first of them (none for 1 or less; fewer
  // when the system gives fewer: workers() tells). The thread that makes the
  // pipeline is its calling thread: it alone takes, stops and starts workers.
  OrderedPipeline(unsigned threads, size_t inFlightBytes, size_t jobBytes, Work work, Start start = Start::kAll);
  ~OrderedPipeline();
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  unsigned workers() const { return static_cast<unsigned>(workers_.size()); }

  // Worker side: queues a copy of [data, data + size) for job, waiting for
  // room within the bound. False when the job was dropped or the pipeline
  // stops: the worker should then give up the job.
  bool Put(Job& job, const unsigned char* data, size_t size);
  // As Put for a chunk the worker filled itself, which it gives up; chunk
  // comes back as a spare buffer (or empty) for the worker's next one. With
  // last, the job is done at once, under the same lock.
  bool Put(Job& job, Chunk& chunk, bool last);

  // Calling side. Submit appends jobs to the order and to the work queue.
  void Submit(std::shared_ptr<Job> job);
  void Submit(std::vector<std::shared_ptr<Job>>& jobs);
  // As Submit, the jobs in their order, but workers take them in workOrder
  // (a permutation of the indexes of jobs).
  void Submit(std::vector<std::shared_ptr<Job>>& jobs, const std::vector<size_t>& workOrder);
  // From a producing thread: first waits while the order holds maxPending
  // jobs or more, until the calling thread took it down to half. False (the
  // jobs dropped) once the pipeline stops.
  bool Submit(std::vector<std::shared_ptr<Job>>& jobs, size_t maxPending);
  // Appends job to the order only: no worker runs it, TakeReady hands it
  // over as held when it is at the head.
  bool SubmitHeld(std::shared_ptr<Job> job);
  // No job comes after those submitted: TakeReady then ends with the order.
  void Close();
  size_t pending();
  // The oldest job not yet popped, or null.
  std::shared_ptr<Job> Head();
  // Moves the chunks the head job queued so far to the back of chunks and
  // sets done when the job finished (then every chunk of it was taken).
  // With block, waits for a chunk or the job's end; without, returns false
  // at once when there is neither. False too when there is no head.
  bool TakeHead(Chunks& chunks, bool& done, bool block);
  // Moves to taken every job at the head that is done (popped, with all its
  // chunks), then the chunks the next one queued so far, or that job itself
  // when it is held. With block, waits until there is something to hand
  // over. False, taking nothing, once the order is empty and closed, or the
  // pipeline stops.
  bool TakeReady(std::vector<Taken>& taken, bool block);
  // Recycles the chunks of every taken job (as Recycle) under one lock and
  // empties taken.
  void RecycleTaken(std::vector<Taken>& taken);
  // Frees the bytes of chunk (or chunks) that the calling thread took and has
  // finished with, keeping their buffers for later Puts: memory freed on
  // another thread than the one that took it would else pile up in the
  // allocator's per-thread arenas.
  void Recycle(Chunk& chunk);
  void Recycle(Chunks& chunks);
  // Removes the head job; a job not yet done is dropped (its worker's Put fails).
  void PopHead();
  // Drops every job and joins the workers.
  void Stop();

 private:
  void Run(unsigned worker);
  // Starts worker number workers(); false when the system refuses.
  bool StartWorker();
  // Queues chunk for job as both Puts do; with giveSpare, chunk comes back as a spare buffer.
  bool Queue(Job& job, Chunk& chunk, bool last, bool giveSpare);
  // Without the lock: wakes count idle workers for jobs just queued.
  void WakeWorkers(unsigned count);
  // With the lock held: appends jobs to the work queue and the order.
  void AppendJobs(std::vector<std::shared_ptr<Job>>& jobs);
  // With the lock held: hands a spare buffer to chunk, or leaves it empty.
  void TakeSpare(Chunk& chunk);
  void KeepSpare(Chunk& chunk);
  // With the lock held, after the order shrank: whether a waiting producer may go on.
  bool OrderRoomFreed() const;

  Work work_;
  const size_t inFlightBytes_;
  const size_t jobBytes_;
  std::mutex mutex_;
  std::condition_variable workReady_;  // a job was queued, or the workers stop
  std::condition_variable progress_;   // the head job has data or is done
  std::condition_variable room_;       // bytes were released, or the head moved
  std::condition_variable orderRoom_;  // the order shrank to half its bound, or the pipeline stops
  std::deque<std::shared_ptr<Job>> queue_;    // not yet taken by a worker
  std::deque<std::shared_ptr<Job>> pending_;  // not yet popped, in submission order
  size_t inFlight_ = 0;
  unsigned idle_ = 0;             // workers waiting for a job
  unsigned waitingForRoom_ = 0;   // workers waiting in Put
  bool waitingForHead_ = false;   // the calling thread waits in TakeHead or TakeReady
  bool producerWaits_ = false;    // a producer waits in Submit
  size_t producerResumesAt_ = 0;  // the length of the order it waits for
  bool closed_ = false;
  bool stopping_ = false;
  std::vector<Chunk> spare_;  // buffers of recycled chunks
  static constexpr size_t kSpareChunks = 64;
  const unsigned maxWorkers_;
  const Start start_;
  std::vector<std::thread> workers_;  // the calling thread's
};

}  // namespace zrvarn
