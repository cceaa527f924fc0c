// ordered_pipeline_test.cpp -- jobs run on workers come back in the order they were submitted.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ordered_pipeline.h"

namespace zrvarn {
namespace {

// A job that puts count chunks, each chunkSize bytes of its number.
struct NumberJob final : OrderedPipeline::Job {
  NumberJob(unsigned char n, int c, size_t s) : number(n), count(c), chunkSize(s) {}
  const unsigned char number;
  const int count;
  const size_t chunkSize;
  // Plain bool, not atomic: the job's own worker writes it, and the test thread reads it only
  // after Stop() has returned.
  bool gaveUp = false;
};

// Runs on a worker thread. A false Put ends the job at once, and gaveUp keeps that outcome for the
// test to read.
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
  // Declared before it is constructed because the callback captures it by reference. The callback
  // dereferences it only when a job runs, after Submit, when the pointer is already set.
  std::unique_ptr<OrderedPipeline> pipeline;
  pipeline = std::make_unique<OrderedPipeline>(shape.threads, shape.bound, shape.jobBound,
                                               [&](unsigned, OrderedPipeline::Job& job) {
                                                 RunNumberJob(*pipeline, static_cast<NumberJob&>(job));
                                               });
  ASSERT_EQ(pipeline->workers(), shape.threads);
  std::vector<std::shared_ptr<OrderedPipeline::Job>> batch;
  std::string expected;
  for (int n = 0; n < 40; ++n) {
    // Jobs put 1 to 5 chunks of 1000, 1997 or 2994 bytes. Job 14 puts 5 chunks of 2994, 14970
    // bytes in all, far over the 2500-byte bound of one shape.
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
    // The bytes must be appended to got before the chunks go back to the pipeline.
    pipeline->Recycle(chunks);
    // The head may need several takes. Popping it before done is set would drop the rest of its
    // bytes.
    if (done) pipeline->PopHead();
  }
  pipeline->Stop();
  // Comparing inside EXPECT_TRUE keeps a failure message to two sizes instead of printing both
  // 235652-byte strings.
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
  // A second reference to each job, so that jobs[0] can still be read after it is popped and the
  // pipeline stopped.
  std::vector<std::shared_ptr<OrderedPipeline::Job>> jobs;
  for (int n = 0; n < 8; ++n) {
    // Each job wants to put 1024000 bytes against bounds of 4096, so none can finish before the
    // head is dropped.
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
  // Only the head is sure to have started, so one is the most that can be demanded.
  EXPECT_GE(gaveUp.load(), 1);
  // Seven jobs were never popped; Stop() must clear them too.
  EXPECT_EQ(pipeline->pending(), 0u);
  EXPECT_TRUE(static_cast<NumberJob&>(*jobs[0]).gaveUp);
}

// A thread count of one yields zero workers, whereas the shapes above, from two threads up, expect
// one worker per thread.
TEST(OrderedPipeline, OneThreadStartsNone) {
  OrderedPipeline pipeline(1, 1024, 1024, [](unsigned, OrderedPipeline::Job&) {});
  EXPECT_EQ(pipeline.workers(), 0u);
}

}  // namespace
}  // namespace zrvarn
