// entry_names.h -- the rules by which entry names become output paths; pure functions.
//
// An output path is the destination prefix followed directly by the entry
// name (OutputName). With windowsRules both '/' and '\' separate its
// directories, in the name and in the prefix alike, as Windows reads them;
// without, only '/' does, and a '\' left in a name is a character of a file
// name. The unsafe-name rule counts both as separators everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zrvarn::entry_names {

// True when the name cannot be extracted safely: it is empty (no file could
// be written under it), begins with a separator or a drive letter and ':',
// holds a ".." part, or holds a NUL byte (C strings would cut it short). With
// windowsRules, also a ':' anywhere, a part that is a reserved device name
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9 and LPT1-9 and their
// forms with a superscript 1-3, U+00B9, U+00B2, U+00B3; any case, with or
// without an extension or trailing blanks), or a part other than "." that ends
// in a dot or a blank (Windows drops those on one road to the file and keeps
// them on another, and ".. " or "..." act as "..").
bool IsUnsafe(std::string_view name, bool windowsRules);

// True for the hosts ("version made by", high byte) whose names separate
// directories with '\': MS-DOS and Windows (0), NTFS (11), VFAT (14).
bool HostSeparatesWithBackslash(unsigned host);

// Where a symbolic link's target leads, read as the file system reads it
// from the link's directory. linkName is the link's name below the
// destination (safe, '/' separating); target is the link's data. False
// when the target is unsafe: empty, absolute, holding a NUL byte or a '\'
// (a separator to some readers and not to others), reaching above the
// destination, or holding a ".." after any other part (`a/../x`: where `a`
// is or becomes a link, ".." leads back from what it leads to, which names
// cannot tell). Otherwise resolved is the path it leads to below the
// destination ("" for the destination itself), and climbed the number of
// the link's own directories that its leading ".." parts leave, the deepest
// first.
bool ResolveLinkTarget(std::string_view linkName, std::string_view target, std::string& resolved, size_t& climbed);

// The entry name as output paths and printed lines use it. Without
// windowsRules, every '\' of a name written on a host whose separator it is
// (HostSeparatesWithBackslash) becomes '/', as Info-ZIP unzip and libarchive
// read such names; a name from any other host keeps its '\' as a character.
// With windowsRules the name is kept as it is: '\' separates there anyway.
std::string OutputName(std::string name, unsigned host, bool windowsRules);

// Offset of the name without path: just after the last separator (the size of
// the name when it ends in one; 0 when it has none).
size_t NameWithoutPathOffset(std::string_view name, bool windowsRules);

// True when the name holds at least one separator.
bool HasDirectoryPart(std::string_view name, bool windowsRules);

// The output path cut before its last separator; empty when it holds none.
std::string ParentPath(std::string_view outputPath, bool windowsRules);

// The directories MakeDirPath makes for path, in order: the path without its
// trailing '/' alone when it ends in one, else every prefix that ends before
// a separator (from the second character on) and the whole path.
std::vector<std::string> DirPathPrefixes(std::string_view path, bool windowsRules);

}  // namespace zrvarn::entry_names
