// write_order.h -- which entries' files may be written ahead of the walk: those that no earlier entry's can change.
//
// A worker may create an entry's file before the walk reaches the entry only
// when nothing that the walk does for earlier entries can change where the
// file goes or what is there: no earlier name is the same file (a
// duplicate), a directory the name needs is no earlier file (`x`, then
// `x/y.txt`), and the name is no earlier directory (`d/e.txt`, then `d`).
//
// How names are compared follows the target file system. One that folds case
// (Windows; natively a FAT, NTFS or SMB volume, or a case-folding directory)
// compares them as MadePaths does (ASCII letters folded, '\' as '/'); a name
// that it might take for another spelling (IsPlainName) is never written
// ahead, nor, since such a spelling may lead to any plain name, is anything
// after it; and a directory spelled otherwise than the first name that used
// it is left to the walk, which makes it under the spelling one thread
// would. One that keeps names as bytes compares them as bytes, '/' alone
// separating. Either way the rule only keeps work off the walk: whatever
// the file system makes of two names, a worker creates its file exclusively
// and the walk stops the workers when its own output reaches theirs
// (entry_pipeline.h). Whatever is not written ahead the walk writes at its
// turn, after every earlier entry, as one thread does.
//
// Memory: each name recorded costs its length and that of its directories
// (as keys) and a few dozen bytes each, for the length of the call.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zrvarn {

class WriteOrder {
 public:
  // foldsCase: the target file system's names are compared as above.
  explicit WriteOrder(bool foldsCase = true) : foldsCase_(foldsCase) {}

  // Records the next entry's name (decoded, safe, below the destination; a
  // directory entry's ends in a separator) and tells whether its file stands
  // apart from every name recorded before: false for directory entries and
  // for any name that depends on an earlier one. May throw std::bad_alloc.
  bool StandsApart(std::string_view name);

 private:
  bool foldsCase_;
  std::unordered_set<std::string> files_;
  // Each directory's key, with the spelling of the first name that used it.
  std::unordered_map<std::string, std::string> directories_;
  bool unplainSeen_ = false;
};

}  // namespace zrvarn
