// claimed_paths.cpp -- telling the entries whose path an earlier entry claimed as the other kind.
#include "claimed_paths.h"

#include <new>
#include <vector>

#include "made_paths.h"

namespace zrvarn {

ClaimedPaths::Verdict ClaimedPaths::ClaimPath(std::string_view name, bool link) {
  linksClaimed_ = linksClaimed_ || link;
  if (droppedForMemory_) {
    const bool below = linksClaimed_ && name.find_first_of(windowsRules_ ? "/\\" : "/") != std::string_view::npos;
    return below ? Verdict::kBelowLink : Verdict::kClaimed;
  }
  try {
    const auto separates = [this](char c) { return c == '/' || (windowsRules_ && c == '\\'); };
    // The path's key, its parts joined by '/', and where each directory on the way ends in it.
    std::string key;
    std::vector<size_t> onTheWay;
    bool directoryEntry = false;
    for (size_t start = 0; start <= name.size();) {
      size_t end = start;
      while (end < name.size() && !separates(name[end])) ++end;
      const std::string_view part = name.substr(start, end - start);
      const bool last = end == name.size();
      if (part.empty() || part == ".") {
        // "d/" (or "d/.") names the directory d itself.
        directoryEntry = directoryEntry || last;
      } else {
        if (!key.empty()) {
          onTheWay.push_back(key.size());
          key += '/';
        }
        key += windowsRules_ ? PathKey(part) : std::string(part);
        directoryEntry = false;
      }
      start = end + 1;
    }
    if (key.empty()) return Verdict::kClaimed;  // the destination itself
    if (!links_.empty()) {
      // Folded as links are recorded: every directory on the way, and a directory entry's own path.
      const std::string folded = PathKey(key);
      for (const size_t end : onTheWay) {
        if (links_.count(folded.substr(0, end)) != 0) return Verdict::kBelowLink;
      }
      if (directoryEntry && links_.count(folded) != 0) return Verdict::kBelowLink;
    }
    // Directories are claimed with every one on the way, and never as files:
    // past the first one claimed, walking back, none is a file.
    size_t unclaimed = onTheWay.size();
    while (unclaimed > 0) {
      const std::string directory = key.substr(0, onTheWay[unclaimed - 1]);
      if (directories_.count(directory) != 0) break;
      if (files_.count(directory) != 0) return Verdict::kConflicts;
      --unclaimed;
    }
    if ((directoryEntry ? files_ : directories_).count(key) != 0) return Verdict::kConflicts;
    if (link && !directoryEntry) links_.insert(PathKey(key));
    for (size_t i = unclaimed; i < onTheWay.size(); ++i) directories_.insert(key.substr(0, onTheWay[i]));
    (directoryEntry ? directories_ : files_).insert(std::move(key));
  } catch (const std::bad_alloc&) {
    droppedForMemory_ = true;
    files_ = {};
    directories_ = {};
    links_ = {};
  }
  return Verdict::kClaimed;
}

}  // namespace zrvarn
