// entry_names.cpp -- how an entry name becomes an output path, and which names are refused.
//
// Names arrive decoded to UTF-8 (entry_name_decoding.h), so a byte below 0x80
// is always the ASCII character it looks like; the rules look at those only
// ('/', '\\', '.', ':', letters and digits).
#include "entry_names.h"

#include <algorithm>
#include <array>

namespace zrvarn::entry_names {
namespace {

// Both, as the unsafe-name rule reads every name.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// What separates directories in an output path under the given rules.
bool SeparatesDirectories(char c, bool windowsRules) { return c == '/' || (windowsRules && c == '\\'); }

const char* Separators(bool windowsRules) { return windowsRules ? "/\\" : "/"; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// Windows opens the device, not a file, for these names in any directory, also
// when an extension follows ("con.txt", "conin$.log") or trailing blanks do:
// CON, PRN, AUX, NUL, the console's CONIN$ and CONOUT$, and COM and LPT with a
// digit 1-9 or a superscript one, two or three (U+00B9, U+00B2, U+00B3, which
// Windows reads as the digits). COM0 and LPT0 are ordinary names.
bool IsReservedDeviceName(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view reserved : kPlain) {
    if (EqualsIgnoringAsciiCase(stem, reserved)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view base = stem.substr(0, 3);
  if (!EqualsIgnoringAsciiCase(base, "COM") && !EqualsIgnoringAsciiCase(base, "LPT")) return false;
  const std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // U+00B9, U+00B2 and U+00B3 in UTF-8.
  static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  return std::find(kSuperscripts.begin(), kSuperscripts.end(), number) != kSuperscripts.end();
}

// Windows drops the dots and blanks that end a path part where it reads a
// path the ordinary way, and keeps them in the extended-length form
// ("\\?\"): the directory of "dir /f" would be made as "dir" and its file
// then opened below "dir ", which is not there, and ".. " or "..." would climb
// out as ".." does. Such a part names one thing on one road and another on
// the next, so it is refused. "." alone stays: it is resolved before either
// form reaches the system.
bool EndsInDotOrBlank(std::string_view part) {
  return !part.empty() && part != "." && (part.back() == '.' || part.back() == ' ');
}

}  // namespace

bool IsUnsafe(std::string_view name, bool windowsRules) {
  // A NUL would end the name early for every C-string API below us: "a\0../x"
  // is not the name it looks like, so no part of it is trusted.
  if (name.find('\0') != std::string_view::npos) return true;
  // An empty name is no path below the destination: nothing can be written under it.
  if (name.empty() || IsSeparator(name.front())) return true;
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') return true;
  if (windowsRules && name.find(':') != std::string_view::npos) return true;

  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return true;
    if (windowsRules && (IsReservedDeviceName(part) || EndsInDotOrBlank(part))) return true;
    start = end + 1;
  }
  return false;
}

bool HostSeparatesWithBackslash(unsigned host) {
  constexpr unsigned kMsDos = 0;
  constexpr unsigned kNtfs = 11;
  constexpr unsigned kVfat = 14;
  return host == kMsDos || host == kNtfs || host == kVfat;
}

std::string OutputName(std::string name, unsigned host, bool windowsRules) {
  // A name decoded from a double-byte code page holds no stray 0x5C: it is
  // UTF-8 by now, so every '\\' here is the character itself.
  if (!windowsRules && HostSeparatesWithBackslash(host)) std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

size_t NameWithoutPathOffset(std::string_view name, bool windowsRules) {
  const size_t last = name.find_last_of(Separators(windowsRules));
  return last == std::string_view::npos ? 0 : last + 1;
}

bool HasDirectoryPart(std::string_view name, bool windowsRules) {
  return name.find_first_of(Separators(windowsRules)) != std::string_view::npos;
}

std::string ParentPath(std::string_view outputPath, bool windowsRules) {
  const size_t cut = outputPath.find_last_of(Separators(windowsRules));
  if (cut == std::string_view::npos) return std::string();
  return std::string(outputPath.substr(0, cut));
}

std::vector<std::string> DirPathPrefixes(std::string_view path, bool windowsRules) {
  std::vector<std::string> prefixes;
  if (path.empty()) return prefixes;
  // Only '/' is stripped here: a directory entry's path ends in the separator
  // that the archive uses. A trailing '\' is walked over like any other
  // character, so with windowsRules every directory above it is made first.
  if (path.back() == '/') {
    prefixes.emplace_back(path.substr(0, path.size() - 1));
    return prefixes;
  }
  // From the second character on, so that a leading separator yields no
  // empty prefix; a drive ("C:") and the root's children come first.
  for (size_t i = 1; i < path.size(); ++i) {
    if (SeparatesDirectories(path[i], windowsRules)) prefixes.emplace_back(path.substr(0, i));
  }
  prefixes.emplace_back(path);
  return prefixes;
}

bool ResolveLinkTarget(std::string_view linkName, std::string_view target, std::string& resolved, size_t& climbed) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos ||
      target.find('\\') != std::string_view::npos) {
    return false;
  }
  // The link's own directories, then the target's parts on top of them.
  std::vector<std::string_view> parts;
  const auto split = [](std::string_view path, const auto& each) {
    for (size_t start = 0; start <= path.size();) {
      const size_t end = std::min(path.find('/', start), path.size());
      const std::string_view part = path.substr(start, end - start);
      if (!part.empty() && part != "." && !each(part)) return false;
      start = end + 1;
    }
    return true;
  };
  split(linkName.substr(0, linkName.rfind('/') == std::string_view::npos ? 0 : linkName.rfind('/')),
        [&parts](std::string_view part) {
          parts.push_back(part);
          return true;
        });
  climbed = 0;
  bool named = false;  // a part other than ".." came in the target
  const bool inside = split(target, [&](std::string_view part) {
    if (part != "..") {
      named = true;
      parts.push_back(part);
      return true;
    }
    if (named || parts.empty()) return false;
    parts.pop_back();
    ++climbed;
    return true;
  });
  if (!inside) return false;
  resolved.clear();
  for (const std::string_view part : parts) {
    if (!resolved.empty()) resolved += '/';
    resolved += part;
  }
  return true;
}

}  // namespace zrvarn::entry_names
