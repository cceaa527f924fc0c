// memory_budget_test.cpp -- the decoders of one call share a budget: who gets memory, who waits, who gives up.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "src/extract/decoding/decoder_memory.h"
#include "src/extract/decoding/memory_budget.h"

namespace {

using zrvarn::decoding::DecoderMemory;
using zrvarn::decoding::MemoryBudget;
using zrvarn::decoding::MemoryShare;

// A Take on another thread, and whether it is still waiting a while later.
std::future<bool> TakeElsewhere(MemoryBudget& budget, uint64_t entry, size_t size) {
  return std::async(std::launch::async, [&budget, entry, size] { return budget.Take(entry, size); });
}

bool StillWaiting(std::future<bool>& take) {
  return take.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
}

TEST(MemoryBudget, TheWalksEntryGetsItsMemoryPastTheBudget) {
  MemoryBudget budget(100);
  budget.SetCurrent(4);
  EXPECT_TRUE(budget.Take(4, 150));
  EXPECT_EQ(budget.inUse(), 150u);
  budget.Give(150);
  EXPECT_EQ(budget.inUse(), 0u);
}

TEST(MemoryBudget, AnEntryAheadWaitsUntilMemoryIsGivenBack) {
  MemoryBudget budget(100);
  ASSERT_TRUE(budget.Take(0, 80));
  EXPECT_TRUE(budget.Take(1, 20));  // fits exactly
  std::future<bool> ahead = TakeElsewhere(budget, 2, 30);
  EXPECT_TRUE(StillWaiting(ahead));
  budget.Give(20);
  EXPECT_TRUE(StillWaiting(ahead));  // 80 + 30 still pass it
  budget.Give(80);
  EXPECT_TRUE(ahead.get());
  EXPECT_EQ(budget.inUse(), 30u);
}

TEST(MemoryBudget, AnEntryAheadGetsItsMemoryWhenTheWalkReachesIt) {
  MemoryBudget budget(100);
  ASSERT_TRUE(budget.Take(0, 100));
  std::future<bool> ahead = TakeElsewhere(budget, 3, 50);
  EXPECT_TRUE(StillWaiting(ahead));
  budget.SetCurrent(1);
  EXPECT_TRUE(StillWaiting(ahead));
  budget.SetCurrent(3);
  EXPECT_TRUE(ahead.get());
  EXPECT_EQ(budget.inUse(), 150u);
}

TEST(MemoryBudget, AnEntryThatTheWalkPassedAndWorkersThatStopGetNothing) {
  MemoryBudget budget(100);
  ASSERT_TRUE(budget.Take(0, 100));
  std::future<bool> passed = TakeElsewhere(budget, 2, 10);
  std::future<bool> cancelled = TakeElsewhere(budget, 9, 10);
  EXPECT_TRUE(StillWaiting(passed));
  budget.SetCurrent(5);
  EXPECT_FALSE(passed.get());
  EXPECT_TRUE(StillWaiting(cancelled));
  budget.Cancel();
  EXPECT_FALSE(cancelled.get());
  EXPECT_FALSE(budget.Take(6, 1));
  EXPECT_TRUE(budget.Take(5, 1));  // the walk's entry still gets its memory
  EXPECT_EQ(budget.inUse(), 101u);
}

TEST(MemoryBudget, MemoryThatOnlySpeedsUpIsTakenWhileItFitsAndNeverWaitedFor) {
  MemoryBudget budget(100);
  ASSERT_TRUE(budget.Take(0, 60));
  EXPECT_TRUE(budget.TakeIfFree(40));   // fits exactly
  EXPECT_FALSE(budget.TakeIfFree(1));   // past the budget, even for the walk's entry
  EXPECT_EQ(budget.inUse(), 100u);
  budget.Give(40);
  budget.Lower(70);
  EXPECT_EQ(budget.limit(), 70u);
  EXPECT_FALSE(budget.TakeIfFree(20));  // 60 + 20 pass the lowered budget
  EXPECT_TRUE(budget.TakeIfFree(10));
  budget.Give(10);
  budget.Cancel();
  EXPECT_FALSE(budget.TakeIfFree(1));   // the workers stop
  EXPECT_EQ(budget.inUse(), 60u);
}

TEST(MemoryBudget, ADecodersBlocksAreCountedAgainstBothItsLimitAndTheBudget) {
  MemoryBudget budget(1000);
  {
    DecoderMemory first(MemoryShare{&budget, 0}, 800);
    DecoderMemory second(MemoryShare{&budget, 0}, 800);
    void* a = first.Allocate(700);
    void* b = second.Allocate(700);  // the walk's entry: past the budget
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(budget.inUse(), 1400u);
    EXPECT_EQ(first.Allocate(200), nullptr);  // past its own limit: refused at once, not waited for
    EXPECT_TRUE(first.overLimit());
    EXPECT_EQ(budget.inUse(), 1400u);
    first.Release(a);
    EXPECT_EQ(budget.inUse(), 700u);
    second.Release(b);
  }
  EXPECT_EQ(budget.inUse(), 0u);
}

}  // namespace
