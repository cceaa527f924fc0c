// entry_names_fuzz.cpp -- fuzz target: the entry-name rules as pure functions, with their properties.
//
// Input: one byte of options (bit 0: Windows path rules, bit 1: the UTF-8
// flag), then the entry name, any bytes at all. The central property: a name
// the rules judge safe never leads outside the destination, whether only '/'
// separates parts (POSIX) or '\' does too (Windows), and also when a C API
// sees the name only up to its first NUL byte. The stored bytes decode to
// well-formed UTF-8, through the platform's converter, and UTF-8 stays as it
// is; the same bytes read as an extra field never break the decoding either.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "src/extract/names/entry_name_decoding.h"
#include "src/extract/names/entry_names.h"
#include "src/platform/platform.h"
#include "src/text/utf.h"

namespace names = zrvarn::entry_names;

namespace {

[[noreturn]] void Fail(const char* property, std::string_view subject) {
  std::fprintf(stderr, "entry_names_fuzz: %s fails for \"", property);
  for (unsigned char c : subject) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", c);
    }
  }
  std::fprintf(stderr, "\"\n");
  std::fflush(stderr);
  std::abort();
}

bool IsSeparator(char c, bool backslashToo) { return c == '/' || (backslashToo && c == '\\'); }

struct Reading {
  bool backslashToo;  // '\\' separates parts too (Windows)
  bool drivesToo;     // a letter and ':' in front name a drive (Windows)
  bool dotsTrimmed;   // trailing dots and blanks of a part are dropped (Windows, on its ordinary road), so ".. " climbs
};

// What a part means once the file system has read it.
std::string_view Meaning(std::string_view part, const Reading& reading) {
  if (!reading.dotsTrimmed || part == "." || part == "..") return part;
  const size_t kept = part.find_last_not_of(". ");
  if (kept != std::string_view::npos) return part.substr(0, kept + 1);
  if (part.empty()) return part;
  return std::count(part.begin(), part.end(), '.') >= 2 ? ".." : ".";
}

// True when every part of name means what it says under reading: Windows
// keeps the trailing dots and blanks on one road to a file (the
// extended-length form) and drops them on the other, so a part that changes
// would be made on one road and missed on the next.
bool EveryPartReadsAsWritten(std::string_view name, const Reading& reading) {
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(name[i], reading.backslashToo)) continue;
    const std::string_view part = name.substr(start, i - start);
    if (Meaning(part, reading) != part) return false;
    start = i + 1;
  }
  return true;
}

// Lexically resolves destination + name as a file system would, and tells
// whether the result stays at or below the destination. A leading separator
// or drive makes the name absolute: that is outside too.
bool StaysInside(std::string_view name, const Reading& reading) {
  if (!name.empty() && IsSeparator(name[0], reading.backslashToo)) return false;
  const bool letter = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (reading.drivesToo && letter && name.size() >= 2 && name[1] == ':') return false;
  size_t depth = 0;  // parts below the destination
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(name[i], reading.backslashToo)) continue;
    std::string_view part = Meaning(name.substr(start, i - start), reading);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
      continue;
    }
    ++depth;
  }
  return true;
}

// The rules treat both separators and drive letters alike on every
// platform; Windows rules add what only Windows does to a path.
void CheckSafety(std::string_view name, bool windowsRules) {
  if (names::IsUnsafe(name, windowsRules)) return;
  if (name.empty()) Fail("a safe name names something", name);
  const Reading posix{false, false, false};
  const Reading anySeparator{true, true, false};
  const Reading windows{true, true, true};
  if (!StaysInside(name, posix)) Fail("safe name stays inside (POSIX)", name);
  if (!StaysInside(name, anySeparator)) Fail("safe name stays inside (both separators)", name);
  if (windowsRules && !StaysInside(name, windows)) Fail("safe name stays inside (Windows)", name);
  if (windowsRules && !EveryPartReadsAsWritten(name, windows)) Fail("safe name's parts read as written (Windows)", name);
  std::string_view cut = name.substr(0, name.find('\0'));
  if (!StaysInside(cut, windowsRules ? windows : anySeparator)) Fail("safe name stays inside when cut at NUL", name);
}

// The name its host's separators give: unsafe exactly when the stored one is,
// with no '\\' left where it became '/', and otherwise the same bytes.
std::string CheckOutputName(std::string_view name, bool backslashHost, bool windowsRules) {
  const unsigned host = backslashHost ? 0 : 3;  // MS-DOS, Unix
  const std::string output = names::OutputName(std::string(name), host, windowsRules);
  if (output.size() != name.size()) Fail("output name as long as the stored one", name);
  if (names::IsUnsafe(output, windowsRules) != names::IsUnsafe(name, windowsRules)) {
    Fail("output name judged as the stored one", name);
  }
  const bool converts = backslashHost && !windowsRules;
  for (size_t i = 0; i < name.size(); ++i) {
    const char expected = converts && name[i] == '\\' ? '/' : name[i];
    if (output[i] != expected) Fail(converts ? "a host's '\\' becomes '/'" : "output name kept as stored", name);
  }
  return output;
}

void CheckNameWithoutPath(std::string_view name, bool windowsRules) {
  size_t offset = names::NameWithoutPathOffset(name, windowsRules);
  if (offset > name.size()) Fail("name-without-path offset within bounds", name);
  if (offset > 0 && !IsSeparator(name[offset - 1], windowsRules)) Fail("name without path follows a separator", name);
  bool hasSeparator = false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (!IsSeparator(name[i], windowsRules)) continue;
    hasSeparator = true;
    if (i >= offset) Fail("name without path holds no separator", name);
  }
  if (names::HasDirectoryPart(name, windowsRules) != hasSeparator) Fail("directory part iff a separator", name);
  if (hasSeparator == (offset == 0)) Fail("name without path starts after the last separator", name);
}

void CheckParentPath(std::string_view outputPath, bool windowsRules) {
  std::string parent = names::ParentPath(outputPath, windowsRules);
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < outputPath.size(); ++i) {
    if (IsSeparator(outputPath[i], windowsRules)) last = i;
  }
  if (last == std::string_view::npos) {
    if (!parent.empty()) Fail("no separator, no parent", outputPath);
    return;
  }
  if (parent.size() != last || outputPath.substr(0, parent.size()) != parent) {
    Fail("parent path cut at the last separator", outputPath);
  }
}

void CheckDirPathPrefixes(std::string_view path, bool windowsRules) {
  std::vector<std::string> prefixes = names::DirPathPrefixes(path, windowsRules);
  if (path.empty()) {
    if (!prefixes.empty()) Fail("nothing made for an empty path", path);
    return;
  }
  std::string_view whole = path;
  if (whole.back() == '/') whole.remove_suffix(1);
  if (prefixes.empty()) Fail("something made for a non-empty path", path);
  size_t previous = 0;
  for (const std::string& prefix : prefixes) {
    if (prefix.size() > whole.size() || whole.substr(0, prefix.size()) != prefix) Fail("each made path a prefix", path);
    if (prefix.size() <= previous && !(previous == 0 && prefix.empty())) Fail("made paths grow", path);
    if (prefix.size() < whole.size() && !IsSeparator(whole[prefix.size()], windowsRules)) {
      Fail("each made path ends before a separator", path);
    }
    previous = prefix.size();
  }
  if (prefixes.back() != whole) Fail("the whole path is made last", path);
}

// Returns the decoded name, which the other checks then judge as well.
std::string CheckDecoding(std::string_view stored, bool utf8Flag) {
  const uint32_t flags = utf8Flag ? names::kUtf8NameFlag : 0;
  const std::string decoded = names::DecodeEntryName(flags, stored, "", zrvarn::platform::LegacyNameToUtf8);
  if (!zrvarn::text::IsWellFormedUtf8(decoded)) Fail("decoded name is UTF-8", stored);
  if (zrvarn::text::IsWellFormedUtf8(stored) && decoded != stored) Fail("a UTF-8 name is kept as stored", stored);
  if ((stored.find('\0') == std::string_view::npos) != (decoded.find('\0') == std::string::npos)) {
    Fail("a NUL byte stays in the decoded name", stored);
  }
  const std::string fromField = names::DecodeEntryName(flags, "x", stored, zrvarn::platform::LegacyNameToUtf8);
  if (!zrvarn::text::IsWellFormedUtf8(fromField)) Fail("a name from the extra field is UTF-8", stored);
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool windowsRules = (data[0] & 1) != 0;
  std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);

  CheckSafety(name, windowsRules);
  const std::string decoded = CheckDecoding(name, (data[0] & 2) != 0);
  CheckSafety(decoded, windowsRules);
  const std::string output = CheckOutputName(decoded, (data[0] & 4) != 0, windowsRules);
  CheckSafety(output, windowsRules);
  CheckNameWithoutPath(output, windowsRules);
  for (std::string_view dest : {"out/", "C:\\out\\", "/", "out"}) {
    std::string outputPath = std::string(dest) + output;
    CheckParentPath(outputPath, windowsRules);
    CheckDirPathPrefixes(outputPath, windowsRules);
  }
  CheckDirPathPrefixes(output, windowsRules);
  return 0;
}
