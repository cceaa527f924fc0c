// hostile_archive_test.cpp -- extracts each archive of the hostile set and compares every outcome.
//
// The set and its expected outcomes are written by make_hostile.py at build
// time. Each archive is extracted in a child process, so that a crash is one
// failed case and the child's peak memory can be told apart from the test's.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZR_Varn.h"
#include "test_support.h"

extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace zrvarn::test {
namespace {

const fs::path kHostileDir = ZRVARN_HOSTILE_DIR;

struct Expected {
  int result = 0;
  std::vector<std::string> printed;
  std::string setup;
  long maxRssGrowthMib = 0;
  std::vector<std::string> tree;     // F / D / L lines below the destination
  std::vector<std::string> outside;  // O lines
  std::vector<std::string> modes;    // M lines
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

Expected ReadExpected(const std::string& name, const std::string& destPrefix) {
  std::ifstream in(kHostileDir / (name + ".expected"));
  Expected expected;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "result") {
      words >> expected.result;
    } else if (key == "stdout") {
      size_t count = 0;
      words >> count;
      for (size_t i = 0; i < count && std::getline(in, line); ++i) {
        expected.printed.push_back(Replace(line, "{dest}", destPrefix));
      }
    } else if (key == "setup") {
      words >> expected.setup;
    } else if (key == "max-rss-growth-mib") {
      words >> expected.maxRssGrowthMib;
    } else if (key == "O") {
      expected.outside.push_back(line);
    } else if (key == "M") {
      expected.modes.push_back(line);
    } else if (!key.empty()) {
      expected.tree.push_back(line);
    }
  }
  std::sort(expected.tree.begin(), expected.tree.end());
  std::sort(expected.outside.begin(), expected.outside.end());
  return expected;
}

std::vector<std::string> CaseNames() {
  std::ifstream in(kHostileDir / "cases.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

std::string Crc32Line(char kind, const fs::path& file, const std::string& relative) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> block(1 << 16);
  uLong crc = crc32(0L, Z_NULL, 0);
  uintmax_t size = 0;
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(in.gcount()));
    size += static_cast<uintmax_t>(in.gcount());
  }
  char text[64];
  std::snprintf(text, sizeof text, "%c %ju %08lx ", kind, size, crc);
  return text + relative;
}

// Every entry below root, without following links: F SIZE CRC PATH, D PATH/, L PATH -> TARGET.
std::vector<std::string> Listing(const fs::path& root, char fileKind) {
  std::vector<std::string> lines;
  if (!fs::exists(fs::symlink_status(root))) return lines;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      lines.push_back("L " + relative + " -> " + fs::read_symlink(it->path()).string());
    } else if (fs::is_directory(status)) {
      lines.push_back("D " + relative + "/");
    } else {
      lines.push_back(Crc32Line(fileKind, it->path(), relative));
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ChildRun {
  int result = 99;
  int status = -1;         // the child's wait status
  long baselineKib = 0;    // peak RSS of the child before extracting
  long peakKib = 0;        // and after
};

// Runs the export in a child process; what it prints lands in the test's capture.
ChildRun ExtractInChild(const std::string& archive, const std::string& destPrefix) {
  int channel[2];
  EXPECT_EQ(pipe(channel), 0);
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    alarm(120);  // an extraction that waits (for a FIFO's reader, say) fails the case
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    long report[3] = {0, usage.ru_maxrss, 0};
    report[0] = ZR_UnzipFileFromDir(archive.c_str(), destPrefix.c_str());
    std::fflush(stdout);
    getrusage(RUSAGE_SELF, &usage);
    report[2] = usage.ru_maxrss;
    if (__lsan_do_leak_check) __lsan_do_leak_check();
    ssize_t written = write(channel[1], report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 3);
  }
  close(channel[1]);
  ChildRun run;
  long report[3] = {99, 0, 0};
  ssize_t got = read(channel[0], report, sizeof report);
  close(channel[0]);
  waitpid(child, &run.status, 0);
  if (got == static_cast<ssize_t>(sizeof report)) {
    run.result = static_cast<int>(report[0]);
    run.baselineKib = report[1];
    run.peakKib = report[2];
  }
  return run;
}

void PlantSymlinks(const TempDir& dir) {
  fs::create_directories(dir.path() / "dest");
  WriteFile(dir.path() / "outside" / "victim.txt", "victim");
  fs::create_directory_symlink("../outside", dir.path() / "dest" / "planted");
  fs::create_symlink("../outside/victim.txt", dir.path() / "dest" / "victim.txt");
}

// The user who owns the program that root's extraction replaces: nobody.
constexpr uid_t kOtherUser = 65534;

// An executable of another user, setuid and setgid, where the entry "tool" goes.
void PlantSetuidFileOfAnotherUser(const TempDir& dir) {
  const fs::path tool = dir.path() / "dest" / "tool";
  WriteFile(tool, "#!/bin/sh\necho old\n");
  ASSERT_EQ(chown(tool.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chmod(tool.c_str(), 06755), 0);
}

// A FIFO and a socket where the entries fifo.txt and socket.txt go.
void PlantFifoAndSocket(const TempDir& dir) {
  const fs::path dest = dir.path() / "dest";
  fs::create_directories(dest);
  ASSERT_EQ(mkfifo((dest / "fifo.txt").c_str(), 0640), 0);
  // Bound under a short name (a socket's path has at most 107 bytes), then moved into place.
  const std::string bound = "/tmp/zrvarn-socket-" + std::to_string(getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(bound.begin(), bound.end(), address.sun_path);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  unlink(bound.c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(listening);
  ASSERT_EQ(rename(bound.c_str(), (dest / "socket.txt").c_str()), 0);
}

// M MODE PATH for each file of an M line, and whether it belongs to the extracting user.
std::vector<std::string> Modes(const fs::path& root, const std::vector<std::string>& expected) {
  std::vector<std::string> lines;
  for (const std::string& line : expected) {
    const std::string relative = line.substr(line.rfind(' ') + 1);
    struct stat info {};
    if (lstat((root / relative).c_str(), &info) != 0) {
      lines.push_back("missing " + relative);
      continue;
    }
    char text[32];
    std::snprintf(text, sizeof text, "M %04o ", static_cast<unsigned>(info.st_mode & 07777));
    lines.push_back(text + relative + (info.st_uid == geteuid() ? "" : " (another user's)"));
  }
  return lines;
}

class HostileArchive : public testing::TestWithParam<std::string> {};

TEST_P(HostileArchive, ExtractsAsExpectedAndNothingOutsideTheDestination) {
  TempDir dir;
  const std::string destPrefix = dir / "dest" + "/";
  const std::string archive = (kHostileDir / (GetParam() + ".zip")).string();
  const Expected expected = ReadExpected(GetParam(), destPrefix);
  fs::create_directories(dir.path() / "outside");
  if (expected.setup == "planted-symlinks") {
    PlantSymlinks(dir);
  } else if (expected.setup == "setuid-file-of-another-user") {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: the case has root extract over the setuid program of user " << kOtherUser;
    }
    PlantSetuidFileOfAnotherUser(dir);
  } else if (expected.setup == "fifo-and-socket") {
    PlantFifoAndSocket(dir);
  } else {
    ASSERT_TRUE(expected.setup.empty()) << "unknown setup " << expected.setup;
    fs::create_directories(dir.path() / "dest");
  }

  ChildRun run;
  std::string printed = CaptureStdout([&] { run = ExtractInChild(archive, destPrefix); });

  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "child wait status " << run.status;
  EXPECT_EQ(run.result, expected.result);
  EXPECT_EQ(Lines(printed), expected.printed) << printed;
  EXPECT_EQ(Listing(dir.path() / "dest", 'F'), expected.tree);
  EXPECT_EQ(Listing(dir.path() / "outside", 'O'), expected.outside);
  EXPECT_EQ(Modes(dir.path() / "dest", expected.modes), expected.modes);
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(dir.path())) top.push_back(entry.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"dest", "outside"}));

  if (expected.maxRssGrowthMib > 0) {
    long growthKib = run.peakKib - run.baselineKib;
    std::printf("peak RSS of the extracting process: %ld KiB before, %ld KiB after (growth %ld KiB)\n",
                run.baselineKib, run.peakKib, growthKib);
    // A generous bound: streaming needs a few buffers, holding the entry would need hundreds of MiB.
    EXPECT_LT(growthKib, expected.maxRssGrowthMib * 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(Set, HostileArchive, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace zrvarn::test
