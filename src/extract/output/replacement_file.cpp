// replacement_file.cpp -- writing beside an existing file and moving over it when done.
#include "replacement_file.h"

#include <cstdio>
#include <utility>

#include "src/platform/platform.h"

namespace zrvarn {

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {
  stream_ = CreateFileBeside(target_, created_);
}

ReplacementFile::~ReplacementFile() {
  // Closed before the removal below, since Windows may refuse to delete an open file.
  Close();
  if (!created_.empty() && !replaced_) platform::RemoveFile(created_);
}

bool ReplacementFile::Close() {
  if (stream_ == nullptr) return true;
  // The flush that starting the writeback does may be where a full disk
  // shows: its failure is the close's.
  const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int error = errno;
  platform::StartWriteback(stream_);
  const bool closed = std::fclose(stream_) == 0 && flushed;
  if (!flushed) errno = error;
  stream_ = nullptr;
  return closed;
}

bool ReplacementFile::Replace() {
  if (stream_ != nullptr || created_.empty()) return false;
  // After a failed move replaced_ stays false, and the destructor removes the new file.
  replaced_ = platform::ReplaceFileWith(target_, created_);
  return replaced_;
}

}  // namespace zrvarn
