// replacement_file.h -- an existing file replaced only by a whole, correct entry.
//
// The entry is written to a new file beside the old one, which is moved over
// the old file only once the entry's data are complete and checked; until
// then, and whatever fails, the old file keeps its bytes, and the new file is
// removed again. Nothing is left behind once the owner is gone.
#pragma once

#include <cstdio>
#include <string>

#include "src/platform/file_beside.h"

namespace zrvarn {

class ReplacementFile {
 public:
  // Creates the new file beside target (CreateFileBeside);
  // stream() is null when that fails.
  explicit ReplacementFile(std::string target);
  // Closes the stream if it is still open and removes the new file unless it
  // replaced the old one.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  FILE* stream() const { return stream_; }
  // The file to be replaced.
  const std::string& target() const { return target_; }

  // Closes the stream, its data on their way to the disk (as the move would
  // have them); false when closing fails (buffered bytes are lost).
  bool Close();

  // Moves the closed new file over the old one; false when that fails.
  bool Replace();

 private:
  std::string target_;
  std::string created_;
  FILE* stream_ = nullptr;
  bool replaced_ = false;
};

}  // namespace zrvarn
