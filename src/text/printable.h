// printable.h -- names as they appear in printed lines: one line per name, whatever it holds.
//
// A name is data from the archive (or the disk); a line feed in it would split
// one diagnostic into several, one of which could pose as a line of its own.
// Printed lines therefore show the control characters U+0000-U+001F and
// U+007F escaped: "\n" and "\t" as such, the rest as "\xHH" (two upper-case
// hex digits). Every other byte, '\' and non-ASCII UTF-8 included, is printed
// as it is. Only the printed text changes: paths on disk are the names' own.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zrvarn::text {

// name with its control characters escaped as above.
std::string Printable(std::string_view name);

// Prints before, name escaped as above, and after to stream, allocating
// nothing (so also when memory has run out).
void PrintNamed(std::FILE* stream, const char* before, std::string_view name, const char* after) noexcept;

}  // namespace zrvarn::text
