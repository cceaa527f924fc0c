// packing_target.cpp -- writing the archive beside its target and moving it into place.
#include "packing_target.h"

#include <cstdio>
#include <utility>

#include "src/platform/file_beside.h"
#include "src/text/utf.h"

namespace zrvarn {

namespace {

bool NothingAt(const std::string& path) {
  std::u16string wide;
  return text::Utf8ToUtf16(path, wide) && !platform::IdOfPath(wide.c_str()).known;
}

platform::FileId IdOf(const std::string& path) {
  std::u16string wide;
  return text::Utf8ToUtf16(path, wide) ? platform::IdOfPath(wide.c_str()) : platform::FileId{};
}

}  // namespace

PackingTarget::PackingTarget(std::string target) : target_(std::move(target)) {
  std::string existing = platform::ExistingWritableFile(target_);
  existed_ = !existing.empty();
  if (existed_) {
    target_ = std::move(existing);
    replaced_ = IdOf(target_);
  } else if (!NothingAt(target_)) {
    writePath_ = target_;
    return;
  }
  // The name is reserved exclusively here, in the target's own directory so
  // that the move is a rename on one volume; the archive library then opens
  // it again through the open hook, as it opened the target itself before,
  // so the host's tool library still opens every archive this library writes.
  std::string created;
  FILE* reserved = CreateFileBeside(target_, created);
  if (reserved == nullptr) {
    // No room beside the target (a directory the caller may not write, a
    // full one, a path too long for the longer name): the archive is then
    // written in place, as it always could be, over a regular file that may
    // be written (which is no longer kept on failure) or where nothing at
    // all is. A dangling link would be followed out of its directory, and a
    // FIFO would wait for a reader: those fail.
    if (existed_ ? platform::IsRegularFile(target_) : platform::IsAbsent(target_)) writePath_ = target_;
    return;
  }
  std::fclose(reserved);
  temporary_ = std::move(created);
  writePath_ = temporary_;
}

PackingTarget::~PackingTarget() {
  if (!temporary_.empty()) platform::RemoveFile(temporary_);
}

bool PackingTarget::Finish(bool packed) {
  if (temporary_.empty()) return true;
  const std::string temporary = std::exchange(temporary_, std::string());
  if (!packed && existed_) {
    platform::RemoveFile(temporary);
    return true;
  }
  if (platform::ReplaceFileWith(target_, temporary)) return true;
  platform::RemoveFile(temporary);
  return false;
}

}  // namespace zrvarn
