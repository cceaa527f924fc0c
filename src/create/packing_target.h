// packing_target.h -- an archive that reaches its target path only whole.
//
// Packing writes its archive under a fresh name beside the target
// (".zrvarn-XXXXXXXX.tmp", reserved by creating it exclusively) and moves it
// over the target at the end, so a reader of the target never sees a
// half-written archive:
// - success: the archive replaces the target;
// - failure over an existing file: the new archive is removed and the old
//   target keeps its bytes;
// - failure where nothing was: the partial archive is moved into place, so a
//   failed call still leaves its output as far as it got.
// When no temporary archive can be made beside the target (its directory may
// not be written, or is full), the archive is written in place over a regular
// file that may be written, or where nothing at all is, and a failure then
// leaves it as far as it got.
// No temporary file outlives the object. A target that is a link to a file
// replaces the file it leads to, keeping its permissions (POSIX). A target
// that is neither nothing nor a writable regular file (a directory, a device,
// a read-only file) is opened in place as it always was: a directory or a
// read-only file fails to open, a device takes the bytes as they come.
#pragma once

#include <string>

#include "src/platform/platform.h"

namespace zrvarn {

class PackingTarget {
 public:
  explicit PackingTarget(std::string target);
  // Removes the temporary archive if Finish did not move it.
  ~PackingTarget();
  PackingTarget(const PackingTarget&) = delete;
  PackingTarget& operator=(const PackingTarget&) = delete;

  // The path the archive library opens (UTF-8): the temporary archive, or the
  // target itself when it is written in place; empty when nothing can be
  // written there.
  const std::string& writePath() const { return writePath_; }
  // The file the finished archive replaces, known only while it exists.
  const platform::FileId& replaced() const { return replaced_; }

  // Settles the target once the archive is closed: moves the temporary
  // archive into place on success, or on failure where no target was, and
  // removes it otherwise. False when the move fails (the archive is removed).
  bool Finish(bool packed);

 private:
  std::string target_;     // the file that the archive becomes
  std::string temporary_;  // empty when writing in place
  std::string writePath_;
  platform::FileId replaced_;
  bool existed_ = false;
};

}  // namespace zrvarn
