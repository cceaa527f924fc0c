// command_line_win32.cpp -- the tool's platform part on Windows.
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "command_line.h"

namespace zrvarn::cli {

const bool kBackslashSeparates = true;

// Replacing byte by byte cannot split a character: in UTF-8 the byte of '\' never occurs inside a
// multi-byte sequence.
std::string WithSlashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// On false, args is untouched if the command line could not be split, but holds the words
// converted so far if one conversion failed.
bool Utf8Arguments(int, char**, std::vector<std::string>& args) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  args.clear();
  bool ok = true;
  for (int i = 1; i < count && ok; ++i) {
    // With length -1 the size includes the terminator: "abc" gives 4 and is cut to 3 below, an
    // empty word gives 1, so 0 means only failure.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    ok = bytes > 0 && WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr) == bytes;
    if (ok) {
      arg.resize(static_cast<size_t>(bytes) - 1);  // the terminator
      args.push_back(std::move(arg));
    }
  }
  // The array and its strings are one block that the caller must free; the loop ends through ok
  // instead of returning so that this is reached.
  LocalFree(wide);
  return ok;
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

namespace {

// The console's input mode before its echo was turned off, while it is off.
DWORD echoingMode = 0;
volatile LONG echoOff = 0;

}  // namespace

// The flag guards the mode: before the first prompt echoingMode is 0, and setting that would clear
// the console's input flags.
void RestoreTerminalEcho() {
  if (echoOff != 0) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), echoingMode);
}

bool ReadHiddenLine(const char* prompt, char* buffer, size_t capacity, size_t& length) {
  length = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD before = 0;
  // GetConsoleMode fails on a pipe or a file, so redirected input is turned away here, before the
  // prompt is printed.
  if (capacity == 0 || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &before)) return false;
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  // Saved before the flag is raised, and the flag before the echo goes off: an interruption in
  // between merely sets the mode already in force.
  echoingMode = before;
  echoOff = 1;
  if (!SetConsoleMode(input, (before & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT)) {
    echoOff = 0;
    return false;
  }
  wchar_t wide[512];
  DWORD units = 0;
  const bool read = ReadConsoleW(input, wide, static_cast<DWORD>(sizeof wide / sizeof wide[0]), &units, nullptr) != 0;
  SetConsoleMode(input, before);
  echoOff = 0;
  std::fputc('\n', stderr);
  while (units > 0 && (wide[units - 1] == L'\n' || wide[units - 1] == L'\r')) --units;
  int bytes = 0;
  // Enter alone leaves no units and skips the conversion, giving an empty line and still true. The
  // explicit unit count means no terminator is written, hence the one set below.
  if (read && units > 0) {
    bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), buffer, static_cast<int>(capacity - 1),
                                nullptr, nullptr);
  }
  // Unlike a memset of an array about to go out of use, this wipe is not optimized away.
  SecureZeroMemory(wide, sizeof wide);
  length = bytes > 0 ? static_cast<size_t>(bytes) : 0;
  buffer[length] = '\0';
  return read;
}

void TuneProcess() {}

// Files are opened through the runtime's own handles on Windows, which sets
// the standard streams up itself: nothing is held here.
void HoldClosedStandardStreams() {}

std::FILE* DataStreamFromStandardOutput() {
  // Text already buffered must leave before the descriptor is redirected, or it would follow the
  // later lines to standard error.
  std::fflush(stdout);
  const int data = _dup(_fileno(stdout));
  if (data < 0) return nullptr;
  _setmode(data, _O_BINARY);  // the bytes as they are: no "\r" before each "\n"
  std::FILE* stream = _fdopen(data, "wb");
  if (stream == nullptr) {
    _close(data);
    return nullptr;
  }
  // _dup2 returns 0 on success, not the new descriptor as POSIX dup2 does. On failure, fclose
  // closes data as well.
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

void SilenceStandardOutput() {
  std::fflush(stdout);
  const int null = _open("NUL", _O_WRONLY);
  if (null < 0) return;
  _dup2(null, _fileno(stdout));
  _close(null);
}

std::unique_ptr<SpooledInput> SpooledInput::FromStandardInput(std::string& error) {
  if (_isatty(_fileno(stdin)) != 0) {
    error = "standard input is a terminal, not an archive";
    return nullptr;
  }
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  // A length above MAX_PATH is the size needed, with folder not filled. The 0 passed to
  // GetTempFileNameW makes it create the file, not just name it.
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"zrv", 0, name) == 0) {
    error = "cannot make a temporary file for standard input";
    return nullptr;
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  std::string path(bytes > 0 ? static_cast<size_t>(bytes) - 1 : 0, '\0');
  if (bytes <= 0 || WideCharToMultiByte(CP_UTF8, 0, name, -1, path.data(), bytes, nullptr, nullptr) != bytes) {
    // No SpooledInput owns the file yet, so it is removed by hand.
    DeleteFileW(name);
    error = "cannot make a temporary file for standard input";
    return nullptr;
  }
  // Made by GetTempFileNameW: from here the destructor removes it.
  std::unique_ptr<SpooledInput> spooled(new SpooledInput(path, -1));
  std::FILE* copy = _wfopen(name, L"wb");
  if (copy == nullptr) {
    error = "cannot make a temporary file for standard input";
    return nullptr;
  }
  // Text mode would turn "\r\n" into "\n" and take a 0x1A byte for the end of input, both of which
  // occur in ZIP data.
  _setmode(_fileno(stdin), _O_BINARY);
  char buffer[1 << 16];
  bool copied = true;
  // fread gives 0 at the end and on an error alike; ferror below tells them apart.
  for (size_t got; copied && (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
    copied = std::fwrite(buffer, 1, got, copy) == got;
  }
  const bool read = !std::ferror(stdin);
  // fclose stands first so that it runs even after a failed write. It flushes the last bytes, so a
  // full disk may show only here, and the file must be closed before the destructor can delete it.
  copied = std::fclose(copy) == 0 && copied;
  if (!read || !copied) {
    error = read ? "cannot copy standard input to a temporary file" : "cannot read standard input";
    return nullptr;
  }
  return spooled;
}

// Also runs when the copying fails. The path's byte count plus one is room enough, as UTF-8 never
// takes fewer bytes than UTF-16 takes units: "é" is 2 bytes, 1 unit.
SpooledInput::~SpooledInput() {
  std::wstring wide(path_.size() + 1, L'\0');
  const int units = MultiByteToWideChar(CP_UTF8, 0, path_.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  if (units > 0) DeleteFileW(wide.c_str());
}

}  // namespace zrvarn::cli
