// thread_count_test.cpp -- how many threads packing runs on, from ZR_VARN_THREADS and the processors.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "src/create/tree_packer.h"
#include "src/platform/platform.h"
#include "test_support.h"

namespace zrvarn::test {
namespace {

// Pins how the packing thread count is chosen: a ZR_VARN_THREADS value that is a whole number from
// 1 to 256 decides, and otherwise the usable processors, capped at 32. TearDown passes nullptr to
// SetThreads so that no test's value reaches the next.
class ThreadCount : public testing::Test {
 protected:
  void TearDown() override { SetThreads(nullptr); }
};

TEST_F(ThreadCount, DefaultIsTheUsableProcessorsAtMost32) {
  SetThreads(nullptr);
  EXPECT_GE(platform::UsableProcessors(), 1u);
  EXPECT_EQ(PackingThreads(), std::min(platform::UsableProcessors(), 32u));
}

TEST_F(ThreadCount, VariableFrom1To256Overrides) {
  // 33 and 256 pass the default's cap of 32, which does not bind an explicit value.
  for (const char* value : {"1", "2", "3", "16", "33", "256"}) {
    SetThreads(value);
    EXPECT_EQ(PackingThreads(), static_cast<unsigned>(std::atoi(value))) << value;
  }
}

TEST_F(ThreadCount, AnyOtherValueLeavesTheDefault) {
  const unsigned fallback = std::min(platform::UsableProcessors(), 32u);
  for (const char* value : {"", "0", "257", "-1", "4x", " 4", "four", "99999999999999999999"}) {
    SetThreads(value);
    EXPECT_EQ(PackingThreads(), fallback) << "'" << value << "'";
  }
}

}  // namespace
}  // namespace zrvarn::test
