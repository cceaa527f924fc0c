// command_line_posix.cpp -- the tool's platform part on POSIX systems.
#include "command_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <termios.h>
#include <unistd.h>

namespace zrvarn::cli {

const bool kBackslashSeparates = false;

std::string WithSlashes(std::string name) { return name; }

bool Utf8Arguments(int argc, char** argv, std::vector<std::string>& args) {
  args.assign(argv + 1, argv + argc);
  return true;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

namespace {

// The terminal's settings before its echo was turned off, while it is off.
termios echoing{};
volatile sig_atomic_t echoOff = 0;

}  // namespace

void RestoreTerminalEcho() {
  if (echoOff != 0) tcsetattr(STDIN_FILENO, TCSANOW, &echoing);
}

bool ReadHiddenLine(const char* prompt, char* buffer, size_t capacity, size_t& length) {
  length = 0;
  if (capacity == 0 || isatty(STDIN_FILENO) != 1) return false;
  termios before{};
  if (tcgetattr(STDIN_FILENO, &before) != 0) return false;
  termios hidden = before;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  hidden.c_lflag |= ICANON;
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  echoing = before;
  echoOff = 1;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) != 0) {
    echoOff = 0;
    return false;
  }
  // Read byte by byte from the descriptor: no stdio buffer keeps a copy.
  bool read = false;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    read = true;
    if (c == '\n' || c == '\r') break;
    if (length + 1 < capacity) buffer[length++] = c;
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  echoOff = 0;
  std::fputc('\n', stderr);
  buffer[length] = '\0';
  return read;
}

// zlib's deflate state, about 270 KB in five blocks, is allocated and freed
// for every entry packed. With glibc's defaults the freed top of the heap goes
// back to the kernel each time, so every entry faults in fresh zeroed pages:
// that tripled the time of packing trees of small files. This process is ours,
// so the heap keeps up to 64 MiB of free top and grows in steps of 1 MiB. The
// library itself leaves these settings to its host.
void TuneProcess() {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
}

void HoldClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened read-only, the lowest free descriptor, which is fd: writes fail with EBADF.
    const int standIn = open("/dev/null", O_RDONLY);
    if (standIn != fd && standIn >= 0) close(standIn);
  }
}

std::FILE* DataStreamFromStandardOutput() {
  std::fflush(stdout);
  const int data = dup(STDOUT_FILENO);
  if (data < 0) return nullptr;
  std::FILE* stream = fdopen(data, "wb");
  if (stream == nullptr) {
    close(data);
    return nullptr;
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

void SilenceStandardOutput() {
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0) return;
  if (null != STDOUT_FILENO) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

std::unique_ptr<SpooledInput> SpooledInput::FromStandardInput(std::string& error) {
  if (isatty(STDIN_FILENO) == 1) {
    error = "standard input is a terminal, not an archive";
    return nullptr;
  }
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/zrvarn-input-XXXXXX";
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    error = "cannot make a temporary file for standard input: " + std::string(std::strerror(errno));
    return nullptr;
  }
  unlink(name.c_str());
  std::unique_ptr<SpooledInput> spooled(new SpooledInput("/proc/self/fd/" + std::to_string(descriptor), descriptor));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = "cannot read standard input: " + std::string(std::strerror(errno));
      return nullptr;
    }
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = write(descriptor, buffer + written, static_cast<size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        error = "cannot copy standard input to a temporary file: " + std::string(std::strerror(errno));
        return nullptr;
      }
      written += put;
    }
  }
  return spooled;
}

SpooledInput::~SpooledInput() {
  if (descriptor_ >= 0) close(descriptor_);
}

}  // namespace zrvarn::cli
