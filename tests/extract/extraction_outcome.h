// extraction_outcome.h -- what one extraction at a given thread count printed, returned and left.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZR_Varn.h"
#include "test_support.h"

namespace zrvarn::test {

struct ExtractionOutcome {
  int result = 99;
  std::string printed;
  std::vector<std::string> tree;                           // ListTree of the destination
  std::vector<std::pair<std::string, std::string>> files;  // ReadTree of it
};

// Extracts archive into dest with ZR_VARN_THREADS at threads.
inline ExtractionOutcome ExtractAt(const char* threads, const std::string& archive, const std::string& dest) {
  SetThreads(threads);
  ExtractionOutcome outcome;
  outcome.printed = CaptureStdout([&] { outcome.result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
  SetThreads(nullptr);
  outcome.tree = ListTree(U8Path(dest));
  outcome.files = ReadTree(U8Path(dest));
  return outcome;
}

}  // namespace zrvarn::test
