// write_order.cpp -- telling the entries whose files no earlier entry's can change.
#include "write_order.h"

#include "src/extract/names/made_paths.h"

namespace zrvarn {

bool WriteOrder::StandsApart(std::string_view name) {
  const bool directoryEntry = !name.empty() && (name.back() == '/' || name.back() == '\\');
  if (directoryEntry) name.remove_suffix(1);
  if (!IsPlainName(name)) unplainSeen_ = true;
  const std::string key = PathKey(name);
  bool apart = !directoryEntry && !unplainSeen_;
  // For "a/b/c.txt" the cuts give "a", then "a/b". A conflict doesn't end the loop, because the
  // remaining directories must still be recorded for later names to be compared with.
  for (size_t cut = key.find('/'); cut != std::string::npos; cut = key.find('/', cut + 1)) {
    std::string directory = key.substr(0, cut);
    if (files_.count(directory) != 0) apart = false;
    directories_.insert(std::move(directory));
  }
  // Looked up before the insert below, or the name would match itself.
  if (files_.count(key) != 0 || directories_.count(key) != 0) apart = false;
  (directoryEntry ? directories_ : files_).insert(key);
  return apart;
}

}  // namespace zrvarn
