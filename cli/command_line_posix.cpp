// command_line_posix.cpp -- the tool's platform part on POSIX systems.
#include "command_line.h"

namespace zrvarn::cli {

const bool kBackslashSeparates = false;

bool Utf8Arguments(int argc, char** argv, std::vector<std::string>& args) {
  args.assign(argv + 1, argv + argc);
  return true;
}

void TuneProcess() {}

}  // namespace zrvarn::cli
