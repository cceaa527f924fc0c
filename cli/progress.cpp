// progress.cpp -- the monitoring thread, its line, and the sizes it reads from outside the library.
#include "progress.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zrvarn::cli {
namespace {

namespace fs = std::filesystem;

// Draws a one-line progress display from a monitoring thread and reads the byte counts for it from
// the file system. The thread asks for the total once, then measures, formats through ProgressText
// and redraws until Finish sets stopping_ under the mutex, wakes it and joins it. The directory
// functions supply the figures; they take error codes, so an unreadable directory lowers a count
// instead of throwing.
std::string Bytes(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string Duration(double seconds) {
  // Refuses NaN, the -1 that ProgressText passes while the rate is unknown, and anything above
  // 99:59:59 (359999 s).
  if (!(seconds >= 0) || seconds > 359999) return "--:--";
  const auto whole = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
  else std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  return text;
}

fs::path PathOf(const std::string& utf8) {
  return fs::u8path(utf8);
}

// Any eight characters may stand in the middle: 8 + 8 + 4 = 20. The size test comes first because
// compare throws on a position past the end.
bool IsTemporaryArchive(const std::string& name) {
  return name.size() == 20 && name.compare(0, 8, ".zrvarn-") == 0 && name.compare(16, 4, ".tmp") == 0;
}

}  // namespace

// For 300 of 1200 bytes after 2 seconds the rate is 150 a second, giving 25% and 0:06 left.
std::string ProgressText(uint64_t done, uint64_t total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const unsigned percent =
      total == 0 ? 100 : static_cast<unsigned>(std::min<double>(100.0, 100.0 * static_cast<double>(done) / total));
  // Past the total, the remainder is 0; the unsigned subtraction would wrap.
  const double left = rate > 0 ? static_cast<double>(total > done ? total - done : 0) / rate : -1;
  return "zrvarn: " + Bytes(done) + " of " + Bytes(total) + ", " + std::to_string(percent) + "%, " + Bytes(
             static_cast<uint64_t>(rate)) + "/s, " + Duration(left) + " left";
}

ProgressLine::ProgressLine(bool enabled, Measure total, Measure measure, std::FILE* terminal)
    : total_(std::move(total)), measure_(std::move(measure)), terminal_(terminal) {
  if (enabled) monitor_ = std::thread(&ProgressLine::Run, this);
}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Finish() {
  // Not joinable when never enabled or already finished, so the destructor may follow an explicit
  // call.
  if (!monitor_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits out a total_ or measure_ call in progress; only after it may this thread use
  // drawnLength_.
  monitor_.join();
  if (drawnLength_ > 0) {
    std::fprintf(terminal_, "\r%s\r", std::string(drawnLength_, ' ').c_str());
    std::fflush(terminal_);
    drawnLength_ = 0;
  }
}

void ProgressLine::Run() {
  const auto start = std::chrono::steady_clock::now();
  const uint64_t total = total_();
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted from start, so a slow total_ uses up the delay before the first draw.
  if (wake_.wait_until(lock, start + kFirstDraw, [this] { return stopping_; })) return;
  do {
    // Measuring and writing run unlocked so that Finish can set the flag meanwhile; the wait below
    // tests it before sleeping, so no wake-up is lost.
    lock.unlock();
    const uint64_t done = measure_();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string text = ProgressText(done, total, seconds);
    // Pads over the longer line before it: the line is redrawn in place.
    const size_t length = text.size();
    if (length < drawnLength_) text.append(drawnLength_ - length, ' ');
    std::fprintf(terminal_, "\r%s", text.c_str());
    std::fflush(terminal_);
    drawnLength_ = std::max(drawnLength_, length);
    lock.lock();
  } while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; }));
}

uint64_t TreeBytes(const std::string& directory) {
  uint64_t bytes = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(PathOf(directory), fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code sizeError;
    // A link the extraction made counts nothing: what it leads to is counted where it is.
    if (!it->is_symlink(sizeError) && it->is_regular_file(sizeError)) {
      const uintmax_t size = it->file_size(sizeError);
      if (!sizeError) bytes += size;
    }
  }
  return bytes;
}

std::vector<std::string> TemporaryArchives(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(PathOf(directory), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().u8string();
    if (IsTemporaryArchive(name)) names.push_back(name);
  }
  return names;
}

uint64_t NewTemporaryArchiveBytes(const std::string& directory, const std::vector<std::string>& before) {
  uint64_t bytes = 0;
  std::error_code error;
  for (fs::directory_iterator it(PathOf(directory), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().u8string();
    if (!IsTemporaryArchive(name) || std::find(before.begin(), before.end(), name) != before.end()) continue;
    std::error_code sizeError;
    const uintmax_t size = it->file_size(sizeError);
    if (!sizeError) bytes += size;
  }
  return bytes;
}

}  // namespace zrvarn::cli
