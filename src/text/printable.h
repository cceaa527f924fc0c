// printable.h -- names as they appear in printed lines: one line per name, whatever it holds.
//
// A name is data from the archive (or the disk); a line feed in it would split
// one diagnostic into several, one of which could pose as a line of its own,
// and other control characters move a terminal's cursor or rewrite what it
// shows. Printed lines therefore show escaped:
// - the C0 controls U+0000-U+001F and U+007F: "\n" and "\t" as such, the rest
//   as "\xHH" (two upper-case hex digits);
// - the C1 controls U+0080-U+009F (CSI, NEL, ...), which terminals obey as
//   they do C0 ones: each of the two bytes of their UTF-8 form as "\xHH"
//   (U+009B is "\xC2\x9B");
// - every byte that is no part of well-formed UTF-8, as "\xHH": a terminal
//   reading another encoding would take a lone 0x9B for a CSI.
// So "\xHH" always stands for one byte of the name, and the line is
// well-formed UTF-8. Every other byte, '\' and non-ASCII UTF-8 included, is
// printed as it is. Only the printed text changes: paths on disk are the
// names' own.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zrvarn::text {

// name with its control characters and stray bytes escaped as above.
std::string Printable(std::string_view name);

// Prints before, name escaped as above, and after to stream, allocating
// nothing (so also when memory has run out).
void PrintNamed(std::FILE* stream, const char* before, std::string_view name, const char* after) noexcept;

}  // namespace zrvarn::text
