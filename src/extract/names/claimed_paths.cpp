// claimed_paths.cpp -- telling the entries whose path an earlier entry claimed as the other kind.
#include "claimed_paths.h"

#include <new>
#include <vector>

#include "made_paths.h"

namespace zrvarn {

bool ClaimedPaths::Claim(std::string_view name) {
  if (droppedForMemory_) return true;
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
    if (key.empty()) return true;  // the destination itself
    // Directories are claimed with every one on the way, and never as files:
    // past the first one claimed, walking back, none is a file.
    size_t unclaimed = onTheWay.size();
    while (unclaimed > 0) {
      const std::string directory = key.substr(0, onTheWay[unclaimed - 1]);
      if (directories_.count(directory) != 0) break;
      if (files_.count(directory) != 0) return false;
      --unclaimed;
    }
    if ((directoryEntry ? files_ : directories_).count(key) != 0) return false;
    for (size_t i = unclaimed; i < onTheWay.size(); ++i) directories_.insert(key.substr(0, onTheWay[i]));
    (directoryEntry ? directories_ : files_).insert(std::move(key));
  } catch (const std::bad_alloc&) {
    droppedForMemory_ = true;
    files_ = {};
    directories_ = {};
  }
  return true;
}

}  // namespace zrvarn
