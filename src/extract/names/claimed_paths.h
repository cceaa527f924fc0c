// claimed_paths.h -- the paths that one call's entries claim below the destination, and the entries that contradict them.
//
// Each entry that extraction writes (or that a check would have written)
// claims its path, as a file or as a directory, and every directory on the
// way to it. A later entry conflicts when its path needs a directory where
// an earlier entry claimed a file (`a`, then `a/b` or `a/`), or when it is a
// file where an earlier entry claimed a directory (`d/` or `d/e`, then `d`).
// Such an entry cannot be extracted as the archive lays it out, whatever the
// destination held before: it is the archive's fault, not the disk's. A
// file claimed twice is a duplicate (the later entry replaces the earlier
// one), which conflicts with nothing.
//
// Only names are compared, nothing on disk is looked at, so that a check
// finds exactly what extraction finds. A name's parts are split at '/' (and
// '\' with Windows rules), empty and "." parts left out; with Windows rules
// ASCII letters are folded, as NTFS folds them (PathKey). A file system that
// folds more (other letters; natively, a case-folding volume) may still
// refuse what the names do not show: that failure is the disk's to tell.
//
// Memory: each claimed name costs its length and a few dozen bytes, each
// directory once, for the length of the call. When memory runs out the
// claims are dropped and nothing conflicts any more; the disk then refuses,
// as before, what cannot be made.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace zrvarn {

class ClaimedPaths {
 public:
  explicit ClaimedPaths(bool windowsRules) : windowsRules_(windowsRules) {}

  // Claims name (decoded, safe, below the destination; a directory entry's
  // ends in a separator). False when it conflicts, as above; it then claims
  // nothing.
  bool Claim(std::string_view name);

 private:
  bool windowsRules_;
  bool droppedForMemory_ = false;
  std::unordered_set<std::string> files_;
  std::unordered_set<std::string> directories_;  // with every directory on the way to each
};

}  // namespace zrvarn
