// made_paths.cpp -- recording what one extraction call made, and telling names that may lead to it.
#include "made_paths.h"

namespace zrvarn {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string_view WithoutTrailingSeparator(std::string_view path) {
  if (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace

bool IsPlainName(std::string_view name) {
  size_t partStart = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(name[i])) {
      const auto byte = static_cast<unsigned char>(name[i]);
      if (byte >= 0x80 || name[i] == '~') return false;
      continue;
    }
    const std::string_view part = name.substr(partStart, i - partStart);
    if (part.empty() || part == "." || part.back() == '.' || part.back() == ' ') return false;
    partStart = i + 1;
  }
  return true;
}

std::string PathKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool MadePaths::MayLeadToFile(std::string_view name) const {
  if (files_.empty()) return false;
  return unplainFileRecorded_ || !IsPlainName(name) || files_.count(PathKey(name)) != 0;
}

void MadePaths::RecordFile(std::string_view name) {
  // A file of an unplain name may be reached by a plain one too: from then
  // on every name is looked up.
  if (!IsPlainName(name)) unplainFileRecorded_ = true;
  files_.insert(PathKey(name));
}

bool MadePaths::HasDirectory(std::string_view path) const {
  return directories_.count(std::string(WithoutTrailingSeparator(path))) != 0;
}

void MadePaths::RecordDirectory(std::string_view path) {
  directories_.emplace(WithoutTrailingSeparator(path));
}

}  // namespace zrvarn
