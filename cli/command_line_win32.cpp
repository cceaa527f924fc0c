// command_line_win32.cpp -- the tool's platform part on Windows.
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "command_line.h"

namespace zrvarn::cli {

const bool kBackslashSeparates = true;

bool Utf8Arguments(int, char**, std::vector<std::string>& args) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  args.clear();
  bool ok = true;
  for (int i = 1; i < count && ok; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    ok = bytes > 0 && WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr) == bytes;
    if (ok) {
      arg.resize(static_cast<size_t>(bytes) - 1);  // the terminator
      args.push_back(std::move(arg));
    }
  }
  LocalFree(wide);
  return ok;
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

void TuneProcess() {}

// Files are opened through the runtime's own handles on Windows, which sets
// the standard streams up itself: nothing is held here.
void HoldClosedStandardStreams() {}

std::FILE* DataStreamFromStandardOutput() {
  std::fflush(stdout);
  const int data = _dup(_fileno(stdout));
  if (data < 0) return nullptr;
  _setmode(data, _O_BINARY);  // the bytes as they are: no "\r" before each "\n"
  std::FILE* stream = _fdopen(data, "wb");
  if (stream == nullptr) {
    _close(data);
    return nullptr;
  }
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

}  // namespace zrvarn::cli
