// name_pattern.cpp -- matching entry names against unzip's wildcards.
#include "name_pattern.h"

#include <cstdint>
#include <utility>

namespace zrvarn::cli {
namespace {

// The length of the UTF-8 sequence that starts at text[at]: 1 for a byte that starts none whole.
size_t CharLength(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// The character at text[at] as a number that orders as code points do.
uint32_t CodeOf(std::string_view text, size_t at, size_t length) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead;
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return code;
}

// An ASCII letter in the other case; any other code as it is.
uint32_t OtherCase(uint32_t code) {
  if (code >= 'a' && code <= 'z') return code - 'a' + 'A';
  if (code >= 'A' && code <= 'Z') return code - 'A' + 'a';
  return code;
}

// Matches the set that starts after the '[' at pattern[at] against the
// character code (or, with ignoreCase, its other case); sets end past the
// closing ']'. False with end unchanged when the set is not closed: the '['
// then stands for itself.
bool MatchSet(std::string_view pattern, size_t at, uint32_t code, bool ignoreCase, bool& matched, size_t& end) {
  const uint32_t other = ignoreCase ? OtherCase(code) : code;
  size_t p = at + 1;
  bool negated = false;
  if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
    negated = true;
    ++p;
  }
  bool found = false;
  for (bool first = true; p < pattern.size(); first = false) {
    if (pattern[p] == ']' && !first) {
      matched = found != negated;
      end = p + 1;
      return true;
    }
    if (pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
    const size_t lowLength = CharLength(pattern, p);
    const uint32_t low = CodeOf(pattern, p, lowLength);
    p += lowLength;
    uint32_t high = low;
    if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
      ++p;
      if (pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
      const size_t highLength = CharLength(pattern, p);
      high = CodeOf(pattern, p, highLength);
      p += highLength;
    }
    if ((low <= code && code <= high) || (low <= other && other <= high)) found = true;
  }
  return false;
}

// Matches one pattern element at pattern[p] (not '*') against the character
// at name[n]; on a match, p and n move past both.
bool MatchOne(std::string_view pattern, size_t& p, std::string_view name, size_t& n, bool ignoreCase) {
  const size_t length = CharLength(name, n);
  if (pattern[p] == '?') {
    ++p;
    n += length;
    return true;
  }
  if (pattern[p] == '[') {
    bool matched = false;
    size_t end = p;
    if (MatchSet(pattern, p, CodeOf(name, n, length), ignoreCase, matched, end)) {
      if (!matched) return false;
      p = end;
      n += length;
      return true;
    }
  }
  size_t literal = p;
  if (pattern[p] == '\\' && p + 1 < pattern.size()) ++literal;
  const size_t literalLength = CharLength(pattern, literal);
  const std::string_view wanted = pattern.substr(literal, literalLength);
  if (name.substr(n, length) != wanted &&
      !(ignoreCase && length == 1 && literalLength == 1 &&
        OtherCase(static_cast<unsigned char>(name[n])) == static_cast<unsigned char>(wanted[0]))) {
    return false;
  }
  p = literal + literalLength;
  n += length;
  return true;
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name, bool ignoreCase) {
  // The last '*' met, and where in the name its run stops so far: on a
  // mismatch the run takes one more character and the rest is tried again.
  size_t p = 0, n = 0;
  size_t starAt = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = ++p;
      starName = n;
      continue;
    }
    if (p < pattern.size() && MatchOne(pattern, p, name, n, ignoreCase)) continue;
    if (starAt == std::string_view::npos) return false;
    p = starAt;
    starName += CharLength(name, starName);
    n = starName;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

EntrySelection::EntrySelection(std::vector<std::string> included, std::vector<std::string> excluded, bool ignoreCase)
    : included_(std::move(included)),
      excluded_(std::move(excluded)),
      matched_(included_.size(), false),
      ignoreCase_(ignoreCase) {}

bool EntrySelection::Selects(const std::string& name) {
  bool selected = included_.empty();
  for (size_t i = 0; i < included_.size(); ++i) {
    if (MatchesPattern(included_[i], name, ignoreCase_)) {
      matched_[i] = true;
      selected = true;
    }
  }
  if (!selected) return false;
  for (const std::string& pattern : excluded_) {
    if (MatchesPattern(pattern, name, ignoreCase_)) return false;
  }
  return true;
}

std::vector<std::string> EntrySelection::Unmatched() const {
  std::vector<std::string> unmatched;
  for (size_t i = 0; i < included_.size(); ++i) {
    if (!matched_[i]) unmatched.push_back(included_[i]);
  }
  return unmatched;
}

}  // namespace zrvarn::cli
