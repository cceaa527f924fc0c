// tool_posix.cpp -- the tool library on POSIX: UTF-8 paths are the native ones.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "src/text/utf.h"
#include "tool_impl.h"

namespace zrtool {
namespace {

// Paths must be well-formed UTF-8, as they must be for the Windows library.
bool IsUsablePath(const char* path) {
  std::u16string ignored;
  return path != nullptr && zrvarn::text::Utf8ToUtf16(path, ignored);
}

bool StatPath(const char* path, struct stat& info) {
  return IsUsablePath(path) && ::stat(path, &info) == 0;
}

}  // namespace

FILE* Open(const char* path, const char* mode) {
  if (!IsUsablePath(path) || !IsAcceptedMode(mode)) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(path, mode);
}

bool IsFile(const char* path) {
  struct stat info;
  return StatPath(path, info) && S_ISREG(info.st_mode);
}

bool IsFileOrDir(const char* path) {
  struct stat info;
  return StatPath(path, info) && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

int MakeDirectory(const char* path) {
  if (!IsUsablePath(path)) return -1;
  if (::mkdir(path, 0777) == 0) return 0;
  struct stat info;
  return (errno == EEXIST && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) ? 0 : -1;
}

}  // namespace zrtool
