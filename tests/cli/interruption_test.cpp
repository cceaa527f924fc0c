// interruption_test.cpp -- zrvarn ended by a signal in the middle of a call leaves no temporary file.
//
// The tool is held at a known point of its work, with its temporary file on
// disk: packing at a FIFO in the source tree that no one ever writes (the
// walk waits in its open), a replacing extraction stopped (SIGSTOP) as soon
// as inotify reports the new file beside the one it replaces. Then the
// signal is sent; the tool must remove the file, end killed by that very
// signal, and leave the old target as it was.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "test_support.h"

extern char** environ;

namespace {

using zrvarn::test::ReadFile;
using zrvarn::test::TempDir;
using zrvarn::test::TemporaryFiles;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;
using Clock = std::chrono::steady_clock;

// zrvarn started with the three signals at their default action and none
// blocked, whatever this process has, output to files in dir.
pid_t StartTool(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {ZRVARN_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, (dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
  const int error = posix_spawn(&pid, ZRVARN_CLI, &files, &attributes, argv.data(), environ);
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

// Waits until a temporary file is below dir; false after ten seconds.
bool TemporaryFileAppears(const fs::path& dir) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (TemporaryFiles(dir).empty()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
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

TEST_P(Interrupted, RemovesItsTemporaryFileAndEndsByTheSignal) {
  const InterruptCase& c = GetParam();
  TempDir dir;
  int status = 0;
  if (c.work == Work::kReplacingExtraction) {
    // One entry of 128 MiB of zeros: its file takes a while to write, and
    // the tool is stopped while it does.
    fs::create_directories(dir.path() / "src");
    {
      std::FILE* big = std::fopen((dir / "src/big.bin").c_str(), "wb");
      ASSERT_NE(big, nullptr);
      ASSERT_EQ(ftruncate(fileno(big), 128 << 20), 0);
      std::fclose(big);
    }
    ASSERT_EQ(ZR_CreateZipFromDir((dir / "src").c_str(), (dir / "big.zip").c_str()), 0);
    WriteFile(dir.path() / "out" / "big.bin", "old bytes");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir / "out").c_str(), IN_CREATE), 0);
    const pid_t pid = StartTool(dir, {"unzip", dir / "big.zip", dir / "out"});
    ASSERT_GT(pid, 0);
    const bool stopped = StopAtTheTemporaryFile(watch, pid);
    close(watch);
    EXPECT_TRUE(stopped) << "no temporary file appeared";
    EXPECT_EQ(TemporaryFiles(dir.path() / "out").size(), stopped ? 1u : 0u);
    kill(pid, c.signal);
    kill(pid, SIGCONT);
    status = WaitForTool(pid);
    EXPECT_EQ(ReadFile(dir.path() / "out" / "big.bin"), "old bytes");
  } else {
    WriteFile(dir.path() / "src" / "a.bin", zrvarn::test::RandomBytes(1 << 20, 5));
    ASSERT_EQ(mkfifo((dir / "src/z.fifo").c_str(), 0600), 0);
    if (c.work == Work::kPackingOverAnOldTarget) WriteFile(dir.path() / "out.zip", "old archive");
    const pid_t pid = StartTool(dir, {"zip", dir / "src", dir / "out.zip"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(TemporaryFileAppears(dir.path())) << "no temporary file appeared";
    // Past its first file, waiting at the FIFO.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, c.signal);
    status = WaitForTool(pid);
    if (c.work == Work::kPackingOverAnOldTarget) {
      EXPECT_EQ(ReadFile(dir.path() / "out.zip"), "old archive");
    } else {
      EXPECT_FALSE(fs::exists(dir.path() / "out.zip"));
    }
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
  WriteFile(dir.path() / "src" / "a.txt", "alpha");
  const std::string fifo = dir / "src/z.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string command = "trap '' HUP; exec " + zrvarn::test::ShellQuote(ZRVARN_CLI) + " zip " +
                              zrvarn::test::ShellQuote(dir / "src") + " " + zrvarn::test::ShellQuote(dir / "out.zip");
  pid_t pid = -1;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  EXPECT_TRUE(TemporaryFileAppears(dir.path()));
  kill(pid, SIGHUP);
  // Still at work: the FIFO is fed once the walk has opened it, and the archive is finished.
  int writer = -1;
  for (const auto deadline = Clock::now() + std::chrono::seconds(10); writer < 0 && Clock::now() < deadline;) {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(writer, 0) << "the walk never opened the FIFO";
  if (writer >= 0) {
    EXPECT_EQ(write(writer, "late", 4), 4);
    close(writer);
  }
  const int status = WaitForTool(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "out.zip"));
  EXPECT_EQ(TemporaryFiles(dir.path()), std::vector<std::string>{});
}

}  // namespace
