// write_order.h -- which entries' files may be written ahead of the walk: those that no earlier entry's can change.
//
// A worker may create an entry's file before the walk reaches the entry only
// when nothing that the walk does for earlier entries can change where the
// file goes or what is there: no earlier name is the same file (a
// duplicate), a directory the name needs is no earlier file (`x`, then
// `x/y.txt`), and the name is no earlier directory (`d/e.txt`, then `d`).
// Names are compared as MadePaths compares them (ASCII letters folded, '\'
// as '/'), and a name that the file system might take for another spelling
// (IsPlainName) is never written ahead; nor, since such a spelling may lead
// to any plain name, is anything after it. Whatever is not written ahead the
// walk writes at its turn, after every earlier entry, as one thread does.
//
// Memory: each name recorded costs its length and that of its directories
// (as keys) and a few dozen bytes each, for the length of the call.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace zrvarn {

class WriteOrder {
 public:
  // Records the next entry's name (decoded, safe, below the destination; a
  // directory entry's ends in a separator) and tells whether its file stands
  // apart from every name recorded before: false for directory entries and
  // for any name that depends on an earlier one. May throw std::bad_alloc.
  bool StandsApart(std::string_view name);

 private:
  std::unordered_set<std::string> files_;
  std::unordered_set<std::string> directories_;
  bool unplainSeen_ = false;
};

}  // namespace zrvarn
