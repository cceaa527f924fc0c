// name_pattern.h -- wildcard patterns over entry names, as Info-ZIP unzip matches its operands.
//
// `*` matches any run of characters, '/' included; `?` one character; `[...]`
// one character of a set of characters and ranges (`[a-z0-9_]`), negated by a
// leading `!` or `^`, with `]` first standing for itself; `\` makes the next
// character plain. A character is a whole UTF-8 sequence (a byte that starts
// none stands for itself), so that `?` matches "é" as it matches "e". The
// match is against the whole name, case sensitive unless ignoreCase is
// set: then ASCII letters match either case (unzip's -C).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zrvarn::cli {

bool MatchesPattern(std::string_view pattern, std::string_view name, bool ignoreCase = false);

// True when text holds a character that makes it a pattern rather than a plain name.
bool HasWildcard(std::string_view text);

// The entries that `zrvarn unzip` extracts: those matching one of the
// included patterns (every entry when there are none) and none of the
// excluded ones. Each included pattern remembers whether it matched.
class EntrySelection {
 public:
  EntrySelection(std::vector<std::string> included, std::vector<std::string> excluded, bool ignoreCase = false);
  bool Selects(const std::string& name);
  // The included patterns that matched no entry so far, in the order given.
  std::vector<std::string> Unmatched() const;
  bool empty() const { return included_.empty() && excluded_.empty(); }

 private:
  std::vector<std::string> included_;
  std::vector<std::string> excluded_;
  std::vector<bool> matched_;
  bool ignoreCase_ = false;
};

}  // namespace zrvarn::cli
