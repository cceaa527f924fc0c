// win32_paths.h -- path spellings for the Windows tests.
#pragma once

#include <algorithm>
#include <string>

namespace zrvarn::test {

// The path with every '/' turned into '\', Windows' own separator.
inline std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace zrvarn::test
