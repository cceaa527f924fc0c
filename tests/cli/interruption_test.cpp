// interruption_test.cpp -- zrvarn ended by a signal in the middle of a call leaves no temporary file.
//
// The tool is held at a known point of its work, with its temporary file on
// disk: stopped (SIGSTOP) as soon as inotify reports its new file, the
// archive beside the target of a pack or the file beside the one a
// replacing extraction replaces, while it still has a 128 MiB file to go.
// Then the signal is sent; the tool must remove the file, end killed by
// that very signal, and leave the old target as it was.
//
// Then extractions of thousands of small files, at one thread and with
// workers writing ahead of the walk, signalled at varied moments after the
// first files appear: a stop (SIGINT, SIGTERM) must leave a prefix of the
// entries done and nothing else, and print nothing, a kill (SIGKILL) only a
// bounded number of files beyond it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <algorithm>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "test_support.h"
#include "zip_reader.h"

extern char** environ;

namespace {

using zrvarn::test::ReadFile;
using zrvarn::test::ReadZipLayout;
using zrvarn::test::TempDir;
using zrvarn::test::TemporaryFiles;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;
using Clock = std::chrono::steady_clock;

// zrvarn started with the three signals at their default action and none
// blocked, whatever this process has, output to files in dir, or standard
// output to the descriptor output when one is given. settings ("NAME=value")
// replace those of this process's environment.
pid_t StartTool(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& settings = {},
                int output = -1) {
  std::vector<std::string> all = {ZRVARN_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string setting = *entry;
    bool replaced = false;
    for (const std::string& own : settings) {
      replaced = replaced || setting.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
    }
    if (!replaced) environment.push_back(setting);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&files, output, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, (dir / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, ZRVARN_CLI, &files, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return error == 0 ? pid : -1;
}

// The tool's wait status; killed and reported as -1 when it has not ended within ten seconds.
int WaitForTool(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// The bytes of a regular file; "" for anything else or nothing.
std::string ReadFileIfRegular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error)) ? ReadFile(path) : std::string();
}

// Stops pid as soon as a temporary file is created in dir (watched by fd,
// an inotify descriptor); false when none is within ten seconds.
bool StopAtTheTemporaryFile(int fd, pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  alignas(inotify_event) char buffer[4096];
  while (Clock::now() < deadline) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::strncmp(event->name, ".zrvarn-", 8) == 0) {
        kill(pid, SIGSTOP);
        return true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

enum class Work { kPacking, kPackingOverAnOldTarget, kReplacingExtraction };

struct InterruptCase {
  const char* label;
  Work work;
  int signal;
};

std::ostream& operator<<(std::ostream& os, const InterruptCase& c) { return os << c.label; }

class Interrupted : public testing::TestWithParam<InterruptCase> {};

// A source tree of one file of 128 MiB of zeros (a sparse file): packing it
// or writing its entry takes a while, and the tool is stopped while it does.
void MakeBigTree(const fs::path& src) {
  fs::create_directories(src);
  std::FILE* big = std::fopen((src / "big.bin").c_str(), "wb");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(ftruncate(fileno(big), 128 << 20), 0);
  std::fclose(big);
}

// Starts the tool with args and stops it as soon as its temporary file
// appears in watched; -1 when it could not be started.
pid_t StartAndStopAtTheTemporaryFile(const TempDir& dir, const fs::path& watched, const std::vector<std::string>& args) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(inotify_add_watch(watch, watched.c_str(), IN_CREATE), 0);
  const pid_t pid = StartTool(dir, args);
  if (pid > 0) {
    EXPECT_TRUE(StopAtTheTemporaryFile(watch, pid)) << "no temporary file appeared";
  }
  close(watch);
  return pid;
}

TEST_P(Interrupted, RemovesItsTemporaryFileAndEndsByTheSignal) {
  const InterruptCase& c = GetParam();
  TempDir dir;
  MakeBigTree(dir.path() / "src");
  pid_t pid = -1;
  if (c.work == Work::kReplacingExtraction) {
    ASSERT_EQ(ZR_CreateZipFromDir((dir / "src").c_str(), (dir / "big.zip").c_str()), 0);
    WriteFile(dir.path() / "out" / "big.bin", "old bytes");
    pid = StartAndStopAtTheTemporaryFile(dir, dir.path() / "out", {"unzip", dir / "big.zip", "-d", dir / "out"});
  } else {
    if (c.work == Work::kPackingOverAnOldTarget) WriteFile(dir.path() / "out.zip", "old archive");
    pid = StartAndStopAtTheTemporaryFile(dir, dir.path(), {"zip", dir / "src", dir / "out.zip"});
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(TemporaryFiles(dir.path()).size(), 1u);
  kill(pid, c.signal);
  kill(pid, SIGCONT);
  const int status = WaitForTool(pid);
  if (c.work == Work::kReplacingExtraction) {
    EXPECT_EQ(ReadFile(dir.path() / "out" / "big.bin"), "old bytes");
  } else if (c.work == Work::kPackingOverAnOldTarget) {
    EXPECT_EQ(ReadFile(dir.path() / "out.zip"), "old archive");
  } else {
    EXPECT_FALSE(fs::exists(dir.path() / "out.zip"));
  }
  ASSERT_NE(status, -1) << "the tool did not end";
  EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
  EXPECT_EQ(TemporaryFiles(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Zrvarn, Interrupted,
    testing::Values(InterruptCase{"packing_sigint", Work::kPacking, SIGINT},
                    InterruptCase{"packing_sigterm", Work::kPacking, SIGTERM},
                    InterruptCase{"packing_sighup", Work::kPacking, SIGHUP},
                    InterruptCase{"packing_over_an_old_target_sigterm", Work::kPackingOverAnOldTarget, SIGTERM},
                    InterruptCase{"replacing_extraction_sigint", Work::kReplacingExtraction, SIGINT},
                    InterruptCase{"replacing_extraction_sigterm", Work::kReplacingExtraction, SIGTERM},
                    InterruptCase{"replacing_extraction_sighup", Work::kReplacingExtraction, SIGHUP}),
    [](const testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.label); });

// A signal that the tool inherits as ignored (nohup, a background job of a
// shell) stays ignored: the call goes on to its end.
TEST(Interrupted, AnIgnoredSignalStaysIgnored) {
  TempDir dir;
  MakeBigTree(dir.path() / "src");
  const std::string command = "trap '' HUP; exec " + zrvarn::test::ShellQuote(ZRVARN_CLI) + " zip " +
                              zrvarn::test::ShellQuote(dir / "src") + " " + zrvarn::test::ShellQuote(dir / "out.zip");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
  pid_t pid = -1;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Still at work (stopped at its new archive) when the signal comes; it goes on to the end.
  EXPECT_TRUE(StopAtTheTemporaryFile(watch, pid)) << "no temporary file appeared";
  close(watch);
  kill(pid, SIGHUP);
  kill(pid, SIGCONT);
  const int status = WaitForTool(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "out.zip"));
  EXPECT_EQ(TemporaryFiles(dir.path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Extraction of many small files, signalled while the workers write ahead.

// Standard output through a pseudo-terminal, so that the tool's stdio writes
// it line by line and what it printed before a signal is not lost in its
// buffer. A thread drains the other side until the last writer has gone.
class TerminalOutput {
 public:
  TerminalOutput() {
    controller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0) return;
    const char* name = ptsname(controller_);
    if (name == nullptr) return;
    terminal_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) return;
    termios settings{};
    if (tcgetattr(terminal_, &settings) == 0) {
      cfmakeraw(&settings);  // no "\r\n" for "\n"
      tcsetattr(terminal_, TCSANOW, &settings);
    }
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t got = read(controller_, buffer, sizeof buffer);
        if (got > 0) {
          text_.append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
          continue;
        } else {
          break;  // EIO: no one holds the terminal side any more
        }
      }
    });
  }
  ~TerminalOutput() {
    Finish();
    if (controller_ >= 0) close(controller_);
  }
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  // The descriptor to hand to the tool as its standard output; -1 when no terminal could be had.
  int terminal() const { return reader_.joinable() ? terminal_ : -1; }
  // Once the tool has ended: everything it printed.
  const std::string& Finish() {
    if (terminal_ >= 0) close(terminal_);
    terminal_ = -1;
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
  std::thread reader_;
  std::string text_;
};

// The files that inotify reports below a destination: created at their own
// names, moved to them (a replacement taking its place), and the temporary
// files created and removed. Directories that appear are watched as well.
class FileEvents {
 public:
  explicit FileEvents(const fs::path& root) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) return;
    Watch(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_directory()) Watch(entry.path());
    }
  }
  ~FileEvents() {
    if (fd_ >= 0) close(fd_);
  }
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Reads what has come, waiting up to a few milliseconds for it.
  void Take() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 5) <= 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const bool temporary = std::strncmp(event->name, ".zrvarn-", 8) == 0;
        if (event->mask & IN_ISDIR) {
          if (event->mask & IN_CREATE) {
            const auto parent = directories_.find(event->wd);
            if (parent != directories_.end()) Watch(parent->second / event->name);
          }
        } else if (event->mask & IN_CREATE) {
          ++(temporary ? temporariesMade : filesNamed);
        } else if (event->mask & IN_MOVED_TO) {
          ++filesNamed;
        } else if ((event->mask & IN_DELETE) && temporary) {
          ++temporariesRemoved;
        }
      }
    }
  }

  int filesNamed = 0;  // files that came to their own names, by creation or by a move
  int temporariesMade = 0, temporariesRemoved = 0;

 private:
  void Watch(const fs::path& dir) {
    const int wd = inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE);
    if (wd >= 0) directories_[wd] = dir;
  }
  int fd_;
  std::map<int, fs::path> directories_;
};

// 3,000 files of 2-20 KB in 30 directories, an older and a newer version of
// each; the archive holds the newer. Each version begins with a line that
// tells it, so that a file is new, old, or neither (cut short, mixed).
struct SmallFiles {
  std::unique_ptr<TempDir> dir;
  std::string archive;
  std::vector<std::string> names;  // in central-directory order
  std::map<std::string, std::string> older, newer;
};

constexpr int kSmallFiles = 3000;

std::unique_ptr<SmallFiles> MakeSmallFiles() {
  auto made = std::make_unique<SmallFiles>();
  made->dir = std::make_unique<TempDir>();
  const fs::path source = made->dir->path() / "newer";
  // Each file a piece of one text, at a place and of a length of its own.
  const std::string text = zrvarn::test::TextBytes(1 << 20, 7);
  const auto piece = [&text](unsigned seed) {
    return text.substr((seed * 7919u) % (text.size() - 20480), 2048 + (seed * 104729u) % 18432);
  };
  for (int i = 0; i < kSmallFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/f%04d.txt", i % 30, i);
    const std::string newer = std::string("new ") + name + "\n" + piece(static_cast<unsigned>(i));
    const std::string older = std::string("old ") + name + "\n" + piece(static_cast<unsigned>(i) + 5000);
    WriteFile(source / name, newer);
    made->newer[name] = newer;
    made->older[name] = older;
  }
  made->archive = made->dir->path() / "small.zip";
  if (ZR_CreateZipFromDir(source.c_str(), made->archive.c_str()) != 0) return made;
  fs::remove_all(source);
  for (const auto& header : ReadZipLayout(ReadFile(made->archive)).central) {
    if (!header.name.empty() && header.name.back() != '/') made->names.push_back(header.name);
  }
  return made;
}

enum class Destination { kOlderTree, kEmpty };

struct ExtractionSignalCase {
  const char* label;
  Destination destination;
  int threads;
  bool kill;  // SIGKILL rather than the stops (SIGINT, SIGTERM)
};

std::ostream& operator<<(std::ostream& os, const ExtractionSignalCase& c) { return os << c.label; }

// The signal of each run of a case, the moment it is sent (once this many
// files have come to their names, created or moved over an old one), and
// where: to the process, which the kernel mostly hands to its main thread (the
// walk), or to another of its threads, where the walk goes on meanwhile, as
// it does on Windows, whose console handler has a thread of its own.
struct Shot {
  int signal;
  int filesNamed;
  bool toAnotherThread;
};
constexpr Shot kStops[] = {{SIGINT, 20, false}, {SIGTERM, 150, true}, {SIGINT, 900, true}};
constexpr Shot kKills[] = {{SIGKILL, 20, false}, {SIGKILL, 150, false}, {SIGKILL, 900, false}};

// Sends signal to a thread of pid other than its main one, or to pid when it has no other.
void SignalAnotherThread(pid_t pid, int signal) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (tid != pid && syscall(SYS_tgkill, pid, tid, signal) == 0) return;
  }
  kill(pid, signal);
}

// What a kill may leave of the hidden replacement files: every one finished
// ahead and not yet moved by the walk (the library makes them at most 64
// entries ahead), and one being written on each thread. Files written in
// place ahead of the walk are not held back so closely: past the prefix a
// kill leaves them whole, all but one being written on each thread.
int LeftoverBound(int threads) { return 64 + threads; }

class ExtractionInterrupted : public testing::TestWithParam<ExtractionSignalCase> {
 protected:
  static void SetUpTestSuite() { files_ = MakeSmallFiles(); }
  static void TearDownTestSuite() { files_.reset(); }
  static std::unique_ptr<SmallFiles> files_;
};

std::unique_ptr<SmallFiles> ExtractionInterrupted::files_;

TEST_P(ExtractionInterrupted, LeavesAPrefixOfTheEntries) {
  const ExtractionSignalCase& c = GetParam();
  const SmallFiles& files = *files_;
  ASSERT_EQ(files.names.size(), static_cast<size_t>(kSmallFiles)) << "the archive was not made";
  const bool older = c.destination == Destination::kOlderTree;
  int run = 0;
  for (const Shot& shot : c.kill ? kKills : kStops) {
    SCOPED_TRACE(testing::Message() << "run " << run++ << ": " << strsignal(shot.signal) << " after "
                                    << shot.filesNamed << " files, to "
                                    << (shot.toAnotherThread ? "a thread besides the main one" : "the process"));
    TempDir dir;
    const fs::path dest = dir.path() / "out";
    fs::create_directories(dest);
    if (older) {
      for (const auto& [name, bytes] : files.older) WriteFile(dest / name, bytes);
    }
    FileEvents events(dest);
    ASSERT_TRUE(events.ok());
    TerminalOutput output;
    ASSERT_GE(output.terminal(), 0) << "no pseudo-terminal";
    const pid_t pid = StartTool(dir, {"unzip", "-o", files.archive, "-d", dest.string()},
                                {"ZR_VARN_THREADS=" + std::to_string(c.threads)}, output.terminal());
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         events.filesNamed < shot.filesNamed && Clock::now() < deadline;) {
      events.Take();
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
    }
    const int aheadAtTheSignal = events.temporariesMade - events.temporariesRemoved - events.filesNamed;
    if (!ended) {
      if (shot.toAnotherThread) {
        SignalAnotherThread(pid, shot.signal);
      } else {
        kill(pid, shot.signal);
      }
      status = WaitForTool(pid);
    }
    const std::string printed = output.Finish();
    const std::string errors = ReadFile(dir.path() / "stderr.txt");
    ASSERT_FALSE(ended) << "the tool ended before the signal, status " << status;
    ASSERT_NE(status, -1) << "the tool did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == shot.signal) << "status " << status;
    if (older) RecordProperty("temporaries_ahead_run" + std::to_string(run), aheadAtTheSignal);

    // In central-directory order: the entries done (new and whole), then
    // only old files (over the older tree) or nothing (into the empty folder).
    size_t prefix = 0;
    while (prefix < files.names.size() &&
           ReadFileIfRegular(dest / files.names[prefix]) == files.newer.at(files.names[prefix])) {
      ++prefix;
    }
    std::vector<std::string> beyond;  // past the prefix: what is neither old nor absent from the empty folder
    for (size_t i = prefix; i < files.names.size(); ++i) {
      const std::string& name = files.names[i];
      const fs::path file = dest / name;
      if (!fs::exists(fs::symlink_status(file))) {
        if (older) beyond.push_back(name + " missing");
        continue;
      }
      const std::string bytes = ReadFileIfRegular(file);
      if (older && bytes == files.older.at(name)) continue;
      beyond.push_back(name + (bytes == files.newer.at(name) ? " new" : " neither old nor new"));
    }
    const std::vector<std::string> temporaries = TemporaryFiles(dest);
    std::string firstBeyond;
    for (size_t i = 0; i < beyond.size() && i < 5; ++i) firstBeyond += beyond[i] + "; ";
    if (c.kill) {
      // The walk commits in order; what the kill cuts short stays behind, within the bound.
      EXPECT_LE(temporaries.size(), static_cast<size_t>(LeftoverBound(c.threads)))
          << temporaries.size() << " left, " << aheadAtTheSignal << " ahead of the walk at the kill";
      if (older) {
        EXPECT_EQ(beyond, std::vector<std::string>{}) << "past " << prefix << " new files";
      } else {
        const size_t cut = static_cast<size_t>(
            std::count_if(beyond.begin(), beyond.end(), [](const std::string& what) { return what.find(" neither") != std::string::npos; }));
        EXPECT_LE(cut, static_cast<size_t>(c.threads + 1))
            << cut << " files cut short past the " << prefix << " done, the first past them: " << firstBeyond;
      }
    } else {
      EXPECT_EQ(temporaries, std::vector<std::string>{});
      EXPECT_TRUE(beyond.empty()) << beyond.size() << " files out of order past the " << prefix
                                  << " done, the first: " << firstBeyond;
      // Nothing is printed once the stop is asked for: no entry is tried, so
      // none fails to open, and the tool names no cause for the call it
      // stopped (the handler may run on a worker while the walk goes on).
      // Before it, a whole extraction prints nothing either.
      EXPECT_EQ(printed, "") << printed.size() << " bytes, " << printed.substr(0, 2000);
      EXPECT_EQ(errors, "") << errors.size() << " bytes, " << errors.substr(0, 2000);
    }
    // The messages tell the state; thousands of files are not kept for it.
    std::error_code ignored;
    fs::remove_all(dest, ignored);
    if (testing::Test::HasFailure()) break;  // one run's account is enough
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zrvarn, ExtractionInterrupted,
    testing::Values(ExtractionSignalCase{"stopped_over_an_older_tree_1_thread", Destination::kOlderTree, 1, false},
                    ExtractionSignalCase{"stopped_over_an_older_tree_4_threads", Destination::kOlderTree, 4, false},
                    ExtractionSignalCase{"stopped_over_an_older_tree_8_threads", Destination::kOlderTree, 8, false},
                    ExtractionSignalCase{"stopped_over_an_older_tree_16_threads", Destination::kOlderTree, 16, false},
                    ExtractionSignalCase{"stopped_into_an_empty_folder_1_thread", Destination::kEmpty, 1, false},
                    ExtractionSignalCase{"stopped_into_an_empty_folder_4_threads", Destination::kEmpty, 4, false},
                    ExtractionSignalCase{"stopped_into_an_empty_folder_8_threads", Destination::kEmpty, 8, false},
                    ExtractionSignalCase{"stopped_into_an_empty_folder_16_threads", Destination::kEmpty, 16, false},
                    ExtractionSignalCase{"killed_over_an_older_tree_1_thread", Destination::kOlderTree, 1, true},
                    ExtractionSignalCase{"killed_over_an_older_tree_4_threads", Destination::kOlderTree, 4, true},
                    ExtractionSignalCase{"killed_over_an_older_tree_16_threads", Destination::kOlderTree, 16, true},
                    ExtractionSignalCase{"killed_into_an_empty_folder_1_thread", Destination::kEmpty, 1, true},
                    ExtractionSignalCase{"killed_into_an_empty_folder_4_threads", Destination::kEmpty, 4, true},
                    ExtractionSignalCase{"killed_into_an_empty_folder_16_threads", Destination::kEmpty, 16, true}),
    [](const testing::TestParamInfo<ExtractionSignalCase>& info) { return std::string(info.param.label); });


}  // namespace
