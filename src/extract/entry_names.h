// entry_names.h -- the rules by which entry names become output paths; pure functions.
//
// Both '/' and '\' separate parts of an entry name. An output path is the
// destination prefix followed directly by the entry name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zrvarn::entry_names {

// True when extracting the name could reach outside the destination: it
// begins with a separator or a drive letter and ':', holds a ".." part, or
// holds a NUL byte (C strings would cut it short). With windowsRules, also a
// ':' anywhere, a part that is a reserved device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, any case, with or without an extension or trailing blanks),
// or a part of dots and blanks only with two dots or more (Windows drops
// trailing dots and blanks, so ".. " and "..." act as "..").
bool IsUnsafe(std::string_view name, bool windowsRules);

// Offset of the name without path: just after the last separator (the size of
// the name when it ends in one; 0 when it has none).
size_t NameWithoutPathOffset(std::string_view name);

// True when the name holds at least one separator.
bool HasDirectoryPart(std::string_view name);

// The output path cut before its last '/', or before its last '\' when it
// holds no '/'; empty when it holds neither.
std::string ParentPath(std::string_view outputPath);

// The directories MakeDirPath makes for path, in order: the path without its
// trailing '/' alone when it ends in one, else every prefix that ends before
// a separator (from the second character on) and the whole path.
std::vector<std::string> DirPathPrefixes(std::string_view path);

}  // namespace zrvarn::entry_names
