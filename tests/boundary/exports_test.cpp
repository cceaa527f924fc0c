// exports_test.cpp -- the exported frame: the notice, and arguments the exports refuse.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "test_support.h"

namespace {

// Checks the notice as a caller of the C interface meets it: each call yields a separate heap copy
// that the caller frees, the text is a single line, and fetching it writes nothing to stdout.
TEST(GetVarnCopyright, HandsOutANewCopyOfOneLineEachCall) {
  char* first = GetVarnCopyright();
  char* second = GetVarnCopyright();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, second);
  // Copied before first is freed, since the checks below still need its text.
  const std::string notice = first;
  std::free(first);
  EXPECT_EQ(notice, second) << "releasing one copy must leave the other intact";
  std::free(second);
  EXPECT_NE(notice.find("ZR_Varn 1.0.1"), std::string::npos) << notice;
  EXPECT_NE(notice.find("Copyright"), std::string::npos) << notice;
  EXPECT_EQ(notice.find('\n'), std::string::npos);
}

TEST(GetVarnCopyright, PrintsNothing) {
  const std::string out = zrvarn::test::CaptureStdout([] { std::free(GetVarnCopyright()); });
  EXPECT_EQ(out, "");
}

}  // namespace
