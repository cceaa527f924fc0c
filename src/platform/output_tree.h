// output_tree.h -- files and directories made below an extraction's destination, never through a link.
//
// Workers that write files ahead of the walk must only ever make what the
// walk will take under the same name, and remove only what they made. So
// every path here is reached from one handle on the destination's directory,
// and nothing on the way may be a link or a mount point: a link (dangling or
// not), a mount, or anything at all where a new file is to go fails the call,
// and the caller leaves the entry to the walk. Natively that is one openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV (or, on a
// kernel without it, openat part by part with O_NOFOLLOW and a device check);
// on Windows the parts' attributes are looked at, reparse points refused, and
// files are removed through a handle opened on the link itself, after its
// file ID was compared. Removal is by identity: a name swapped meanwhile for
// another file, or for a link, is left alone.
//
// The walk itself follows links that stay inside the destination (then two
// names are one file); LeadsOutside tells the ones that do not.
//
// Paths are UTF-8, as extraction builds them, and begin with the tree's
// prefix (the destination prefix up to its last separator).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform.h"

namespace zrvarn::platform {

class OutputTree {
 public:
  // The tree of the directory in which the destination prefix's names go: the
  // prefix up to its last separator ("out/" and "out/x_" give out, "x_" the
  // current directory). Null when that directory is not there.
  static std::unique_ptr<OutputTree> Open(const std::string& destinationPrefix);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // The destination prefix up to and including its last separator: every
  // path here begins with it.
  const std::string& prefix() const { return prefix_; }

  // Creates an empty file at path, exclusively, reached as above, and tells
  // its identity. 0, or the errno of the failure: EEXIST when anything is
  // there (a dangling link too), ELOOP or EXDEV for a link or a mount point
  // on the way, ENOENT or ENOTDIR for a directory missing or not one, ENOSPC
  // and the like.
  int MakeFile(const std::string& path, FileId& id) const;
  // Makes the directory at path, its parent reached as above; 0 with its
  // identity, or the errno (EEXIST when anything is there).
  int MakeDirectory(const std::string& path, FileId& id) const;

  enum class Found { kNothing, kWritableFile, kOther };
  // What is at path itself (a link is kOther, never followed), its parent
  // reached as above; 0, or the errno of reaching the parent.
  int Inspect(const std::string& path, Found& found) const;

  // Removes the file, or the empty directory, at path when it is still the
  // one of identity id, reached as above; false otherwise.
  bool RemoveMadeFile(const std::string& path, const FileId& id) const;
  bool RemoveMadeDirectory(const std::string& path, const FileId& id) const;

  // For the walk, which follows links: true when path, or the deepest part
  // of it that is there, leads outside the tree through a link (or through
  // a link that leads nowhere, which cannot be told to stay inside).
  bool LeadsOutside(const std::string& path) const;

  // True when the file system that the destination prefix's names go to
  // (or, while that directory is missing, its nearest existing ancestor's)
  // may take names that differ in case for one: always on Windows; natively
  // a FAT, exFAT, NTFS, SMB, HFS or case-folding directory.
  static bool FoldsCase(const std::string& destinationPrefix);

  // The identity of what is at path, every link followed (followLast false:
  // the last part itself, not followed); unknown when nothing is there.
  static FileId IdAt(const std::string& path, bool followLast = true);

 private:
  OutputTree() = default;
  std::string prefix_;  // up to and including the last separator, or empty
  std::string real_;    // the directory's own resolved path
  intptr_t handle_ = -1;
  uint64_t device_ = 0;
};

}  // namespace zrvarn::platform
