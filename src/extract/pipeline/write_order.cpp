// write_order.cpp -- telling the entries whose files no earlier entry's can change.
#include "write_order.h"

#include "src/extract/names/made_paths.h"

namespace zrvarn {

// Judges each name against what earlier calls left in files_, directories_ and unplainSeen_, so
// calls must follow the archive's order. Each name is recorded even when the answer is false,
// because later names must still be compared with it.
bool WriteOrder::StandsApart(std::string_view name) {
  const auto separates = [this](char c) { return c == '/' || (foldsCase_ && c == '\\'); };
  const bool directoryEntry = !name.empty() && separates(name.back());
  if (directoryEntry) name.remove_suffix(1);
  if (foldsCase_ && !IsPlainName(name)) unplainSeen_ = true;
  const std::string key = foldsCase_ ? PathKey(name) : std::string(name);
  bool apart = !directoryEntry && !unplainSeen_;
  // cut indexes name and key alike, so PathKey must keep every byte's position. After `x`, the
  // name `x/y.txt` yields directory `x` at cut 1, finds it in files_ and is not apart.
  for (size_t cut = 0; cut < name.size(); ++cut) {
    if (!separates(name[cut])) continue;
    std::string directory = key.substr(0, cut);
    if (files_.count(directory) != 0) apart = false;
    const std::string_view spelling = name.substr(0, cut);
    const auto found = directories_.find(directory);
    if (found == directories_.end()) {
      directories_.emplace(std::move(directory), std::string(spelling));
    } else if (found->second != spelling) {
      apart = false;
    }
  }
  if (files_.count(key) != 0 || directories_.count(key) != 0) apart = false;
  if (directoryEntry) {
    directories_.emplace(key, std::string(name));
  } else {
    files_.insert(key);
  }
  return apart;
}

}  // namespace zrvarn
