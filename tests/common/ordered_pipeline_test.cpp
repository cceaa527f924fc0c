// ordered_pipeline_test.cpp -- jobs run on workers come back in the order they were submitted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/ordered_pipeline.h"

namespace zrvarn {
namespace {

// A job that puts count chunks, each chunkSize bytes of its number.
struct NumberJob final : OrderedPipeline::Job {
  NumberJob(unsigned char n, int c, size_t s) : number(n), count(c), chunkSize(s) {}
  const unsigned char number;
  const int count;
  const size_t chunkSize;
  bool gaveUp = false;
};

void RunNumberJob(OrderedPipeline& pipeline, NumberJob& job) {
  const std::vector<unsigned char> chunk(job.chunkSize, job.number);
  for (int i = 0; i < job.count; ++i) {
    // Later jobs are quicker, so they finish before earlier ones.
    std::this_thread::sleep_for(std::chrono::microseconds((job.number % 7) * 50));
    if (!pipeline.Put(job, chunk.data(), chunk.size())) {
      job.gaveUp = true;
      return;
    }
  }
}

struct Shape {
  unsigned threads;
  size_t bound;  // smaller than one job's bytes: the head must still stream
  size_t jobBound;
};

class OrderedPipelineOrder : public testing::TestWithParam<Shape> {};

TEST_P(OrderedPipelineOrder, GivesEveryJobsBytesInSubmissionOrder) {
  const Shape shape = GetParam();
  std::unique_ptr<OrderedPipeline> pipeline;
  pipeline = std::make_unique<OrderedPipeline>(shape.threads, shape.bound, shape.jobBound,
                                               [&](unsigned, OrderedPipeline::Job& job) {
                                                 RunNumberJob(*pipeline, static_cast<NumberJob&>(job));
                                               });
  ASSERT_EQ(pipeline->workers(), shape.threads);
  std::vector<std::shared_ptr<OrderedPipeline::Job>> batch;
  std::string expected;
  for (int n = 0; n < 40; ++n) {
    const int count = 1 + n % 5;
    const size_t size = 1000 + 997 * (n % 3);
    batch.push_back(std::make_shared<NumberJob>(static_cast<unsigned char>(n), count, size));
    expected.append(count * size, static_cast<char>(n));
  }
  pipeline->Submit(batch);
  std::string got;
  while (pipeline->pending() > 0) {
    OrderedPipeline::Chunks chunks;
    bool done = false;
    ASSERT_TRUE(pipeline->TakeHead(chunks, done, true));
    for (const OrderedPipeline::Chunk& chunk : chunks) got.append(chunk.begin(), chunk.end());
    pipeline->Recycle(chunks);
    if (done) pipeline->PopHead();
  }
  pipeline->Stop();
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Shapes, OrderedPipelineOrder,
                         testing::Values(Shape{2, 1 << 20, 1 << 20}, Shape{4, 2500, 2500}, Shape{8, 3000, 1000},
                                         Shape{16, 64 * 1024, 2000}));

TEST(OrderedPipeline, DroppedJobsGiveUpAndStopJoinsEveryWorker) {
  std::atomic<int> gaveUp{0};
  std::unique_ptr<OrderedPipeline> pipeline;
  pipeline = std::make_unique<OrderedPipeline>(4, 4096, 4096, [&](unsigned, OrderedPipeline::Job& job) {
    auto& number = static_cast<NumberJob&>(job);
    RunNumberJob(*pipeline, number);
    if (number.gaveUp) ++gaveUp;
  });
  std::vector<std::shared_ptr<OrderedPipeline::Job>> batch;
  std::vector<std::shared_ptr<OrderedPipeline::Job>> jobs;
  for (int n = 0; n < 8; ++n) {
    jobs.push_back(std::make_shared<NumberJob>(static_cast<unsigned char>(n), 1000, 1024));
    batch.push_back(jobs.back());
  }
  pipeline->Submit(batch);
  // The head is dropped unfinished; its worker's next Put fails.
  OrderedPipeline::Chunks chunks;
  bool done = false;
  ASSERT_TRUE(pipeline->TakeHead(chunks, done, true));
  EXPECT_FALSE(done);
  pipeline->Recycle(chunks);
  pipeline->PopHead();
  pipeline->Stop();  // returns only once every worker has returned
  EXPECT_GE(gaveUp.load(), 1);
  EXPECT_EQ(pipeline->pending(), 0u);
  EXPECT_TRUE(static_cast<NumberJob&>(*jobs[0]).gaveUp);
}

// A job that is either worked on the calling thread (held) or puts count
// chunks of its number, the last one through Put(job, chunk, true).
struct RunJob final : OrderedPipeline::Job {
  RunJob(unsigned char n, int c, size_t s, bool h) : number(n), count(c), chunkSize(s), held(h) {}
  const unsigned char number;
  const int count;
  const size_t chunkSize;
  const bool held;
};

void RunChunks(OrderedPipeline& pipeline, RunJob& job) {
  OrderedPipeline::Chunk chunk;
  for (int i = 0; i < job.count; ++i) {
    if (job.number % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(job.number % 5 * 40));
    chunk.assign(job.chunkSize, job.number);
    if (!pipeline.Put(job, chunk, i + 1 == job.count)) return;
  }
}

struct ProducerShape {
  unsigned threads;
  size_t bound;
  size_t maxPending;
  size_t batch;
  int jobs;
  OrderedPipeline::Start start;
};

class OrderedPipelineProducer : public testing::TestWithParam<ProducerShape> {};

// A producing thread submits in batches within the bound on the order, a
// held job now and then; the calling thread takes runs of finished jobs and
// works the held ones itself. Every byte comes in submission order, the held
// jobs at their places, and the order never grows past the bound.
TEST_P(OrderedPipelineProducer, RunsComeInSubmissionOrderWithinTheBoundOnTheOrder) {
  const ProducerShape shape = GetParam();
  std::unique_ptr<OrderedPipeline> pipeline;
  pipeline = std::make_unique<OrderedPipeline>(
      shape.threads, shape.bound, shape.bound,
      [&](unsigned, OrderedPipeline::Job& job) { RunChunks(*pipeline, static_cast<RunJob&>(job)); }, shape.start);
  ASSERT_EQ(pipeline->workers(), shape.start == OrderedPipeline::Start::kAll ? shape.threads : 1u);
  std::string expected;
  std::vector<std::shared_ptr<RunJob>> all;
  for (int n = 0; n < shape.jobs; ++n) {
    const int count = n % 4 == 1 ? 3 : 1;
    const size_t size = 100 + 37 * (n % 5);
    all.push_back(std::make_shared<RunJob>(static_cast<unsigned char>(n), count, size, n % 17 == 5));
    expected.append(all.back()->held ? 1 : count * size, static_cast<char>(n));
  }
  // The producer's until it is joined. The order only shrinks on the
  // calling side, so its length right after a submission is at least what
  // the producer then sees.
  bool submitted = true;
  size_t longest = 0;
  std::thread producer([&] {
    std::vector<std::shared_ptr<OrderedPipeline::Job>> batch;
    const auto submit = [&](bool ok) {
      submitted = ok && submitted;
      longest = std::max(longest, pipeline->pending());
    };
    for (const std::shared_ptr<RunJob>& job : all) {
      if (job->held) {
        submit(pipeline->Submit(batch, shape.maxPending));
        submit(pipeline->SubmitHeld(job));
        continue;
      }
      batch.push_back(job);
      if (batch.size() == shape.batch) submit(pipeline->Submit(batch, shape.maxPending));
    }
    submit(pipeline->Submit(batch, shape.maxPending));
    pipeline->Close();
  });
  std::string got;
  std::vector<OrderedPipeline::Taken> taken;
  while (pipeline->TakeReady(taken, true)) {
    for (OrderedPipeline::Taken& took : taken) {
      const RunJob& job = static_cast<const RunJob&>(*took.job);
      EXPECT_EQ(took.held, job.held);
      for (const OrderedPipeline::Chunk& chunk : took.chunks) got.append(chunk.begin(), chunk.end());
      if (took.held) {
        got.push_back(static_cast<char>(job.number));
        pipeline->PopHead();
      }
    }
    pipeline->RecycleTaken(taken);
    EXPECT_TRUE(taken.empty());
  }
  producer.join();
  EXPECT_LE(pipeline->workers(), shape.threads);
  pipeline->Stop();
  EXPECT_TRUE(submitted);
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
  EXPECT_LE(longest, shape.maxPending + shape.batch);
}

INSTANTIATE_TEST_SUITE_P(Shapes, OrderedPipelineProducer,
                         testing::Values(ProducerShape{2, 1 << 20, 8, 3, 200, OrderedPipeline::Start::kAll},
                                         ProducerShape{4, 600, 64, 16, 400, OrderedPipeline::Start::kAll},
                                         ProducerShape{8, 1 << 20, 4096, 16, 1000, OrderedPipeline::Start::kOnDemand},
                                         ProducerShape{16, 300, 2, 1, 300, OrderedPipeline::Start::kOnDemand},
                                         ProducerShape{6, 400, 32, 4, 500, OrderedPipeline::Start::kOnDemand}));

// Jobs of a given length, each worked in sleep steps.
struct SleepJob final : OrderedPipeline::Job {
  explicit SleepJob(std::chrono::microseconds t) : time(t) {}
  const std::chrono::microseconds time;
};

struct DemandCase {
  const char* name;
  std::chrono::microseconds job;    // how long a worker takes for each job
  std::chrono::microseconds taker;  // how long the calling thread takes for each run
  bool allStart;                    // every worker is started, else one or two at most
};

class OrderedPipelineOnDemand : public testing::TestWithParam<DemandCase> {};

// Workers start only while the calling thread waits for busy ones: slow
// jobs start them all, a calling thread slower than one worker none beyond
// the first (or a second, for a wait at the very start).
TEST_P(OrderedPipelineOnDemand, StartsWorkersOnlyWhileTheCallingThreadWaitsForThem) {
  const DemandCase row = GetParam();
  constexpr unsigned kThreads = 6;
  constexpr int kJobs = 60;
  OrderedPipeline pipeline(kThreads, 1 << 20, 1 << 20, [](unsigned, OrderedPipeline::Job& job) {
    std::this_thread::sleep_for(static_cast<SleepJob&>(job).time);
  }, OrderedPipeline::Start::kOnDemand);
  ASSERT_EQ(pipeline.workers(), 1u);
  std::vector<std::shared_ptr<OrderedPipeline::Job>> batch;
  // Enough jobs that the calling thread waits far more often than there are workers to start.
  for (int n = 0; n < kJobs; ++n) batch.push_back(std::make_shared<SleepJob>(row.job));
  pipeline.Submit(batch);
  pipeline.Close();
  int jobs = 0;
  std::vector<OrderedPipeline::Taken> taken;
  while (pipeline.TakeReady(taken, true)) {
    jobs += static_cast<int>(taken.size());
    pipeline.RecycleTaken(taken);
    std::this_thread::sleep_for(row.taker);
  }
  EXPECT_EQ(jobs, kJobs);
  if (row.allStart) {
    EXPECT_EQ(pipeline.workers(), kThreads);
  } else {
    EXPECT_LE(pipeline.workers(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderedPipelineOnDemand,
    // A job far longer than the calling thread's wait for the head before it
    // starts another worker, even where timed waits are coarse (under Wine).
    testing::Values(DemandCase{"slow_jobs", std::chrono::microseconds(20000), std::chrono::microseconds(0), true},
                    DemandCase{"slow_calling_thread", std::chrono::microseconds(0), std::chrono::microseconds(5000),
                               false}),
    [](const testing::TestParamInfo<DemandCase>& info) { return std::string(info.param.name); });

// Stop wakes a producer that waits for room in the order, and both its
// Submit and any later one give up; the calling thread's TakeReady too.
TEST(OrderedPipeline, StopReleasesAProducerWaitingForRoomInTheOrder) {
  std::unique_ptr<OrderedPipeline> pipeline;
  pipeline = std::make_unique<OrderedPipeline>(2, 1 << 20, 1 << 20, [&](unsigned, OrderedPipeline::Job& job) {
    RunChunks(*pipeline, static_cast<RunJob&>(job));
  });
  std::atomic<bool> refused{false};
  std::thread producer([&] {
    std::vector<std::shared_ptr<OrderedPipeline::Job>> batch;
    for (int n = 0;; ++n) {
      batch.push_back(std::make_shared<RunJob>(static_cast<unsigned char>(n), 1, 10, false));
      if (!pipeline->Submit(batch, 4)) break;
    }
    refused = !pipeline->SubmitHeld(std::make_shared<RunJob>(0, 1, 10, true));
  });
  // Nothing is taken: the producer fills the order and waits.
  while (pipeline->pending() < 4) std::this_thread::yield();
  pipeline->Stop();
  producer.join();
  EXPECT_TRUE(refused.load());
  std::vector<OrderedPipeline::Taken> taken;
  EXPECT_FALSE(pipeline->TakeReady(taken, true));
  EXPECT_TRUE(taken.empty());
}

TEST(OrderedPipeline, OneThreadStartsNone) {
  OrderedPipeline pipeline(1, 1024, 1024, [](unsigned, OrderedPipeline::Job&) {});
  EXPECT_EQ(pipeline.workers(), 0u);
}

}  // namespace
}  // namespace zrvarn
