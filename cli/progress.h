// progress.h -- one updating line on standard error while a long call runs.
//
// The library reports nothing while it works, and the tool will not reach
// into it: a monitoring thread reads the bytes done from outside (the
// archive's size while packing, the bytes below the destination while
// extracting), a few times a second, and once the call has run for
// kFirstDraw shows "DONE of TOTAL, PERCENT, RATE, TIME left" on one line
// that it redraws in place. Finish (or the destructor) stops and joins the
// thread on every path and wipes the line, so that what the tool and the
// library print afterwards starts on a clean line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrvarn::cli {

// The line for done of total bytes after seconds of work (no line feed).
// The percentage is capped at 100 (packing compares the archive's size with
// the source's sizes); the time left is "--:--" until a rate is known.
std::string ProgressText(uint64_t done, uint64_t total, double seconds);

class ProgressLine {
 public:
  using Measure = std::function<uint64_t()>;
  static constexpr std::chrono::milliseconds kFirstDraw{1000};
  static constexpr std::chrono::milliseconds kInterval{250};

  // Starts the monitor when enabled. total (the bytes expected) and measure
  // (the bytes done) are called on its thread only, total first, while the
  // call runs: a long listing of the total never delays the call.
  ProgressLine(bool enabled, Measure total, Measure measure, std::FILE* terminal = stderr);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Stops and joins the monitor, then wipes its line if it drew one.
  void Finish();

 private:
  void Run();

  Measure total_;
  Measure measure_;
  std::FILE* terminal_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;   // guarded by mutex_
  size_t drawnLength_ = 0;  // the monitor's own until it is joined
  std::thread monitor_;
};

// The bytes in the regular files below directory (UTF-8), 0 when it cannot be read.
uint64_t TreeBytes(const std::string& directory);

// The temporary archives (".zrvarn-XXXXXXXX.tmp") that packing writes beside
// its target, in the target's directory (UTF-8), and the bytes in those of
// them that are not named in before: the archive a call is writing.
std::vector<std::string> TemporaryArchives(const std::string& directory);
uint64_t NewTemporaryArchiveBytes(const std::string& directory, const std::vector<std::string>& before);

}  // namespace zrvarn::cli
