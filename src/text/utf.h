// utf.h -- conversions between UTF-8 bytes and UTF-16 code units.
//
// Shared by the tool library stand-in and the POSIX platform layer. Two pairs:
// the strict pair refuses or replaces what is not well formed, as Windows'
// converters do; the escaped pair maps any byte string to UTF-16 and back
// without loss (each byte of an ill-formed sequence becomes the lone low
// surrogate U+DC80 + byte), so that a POSIX file name survives the UTF-16 walk.
#pragma once

#include <string>
#include <string_view>

namespace zrvarn::text {

// Decodes well-formed UTF-8 into out. Returns false, leaving out unspecified,
// for truncated or overlong sequences, encoded surrogates and values past
// U+10FFFF.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);

// True when in is well-formed UTF-8 by the same test (ASCII and "" included).
bool IsWellFormedUtf8(std::string_view in);

// Decodes the one sequence that starts at in[pos] (pos < in.size()) into cp by
// the same test. Returns its length, or 0 when the bytes there are not a
// well-formed sequence (cp is then unspecified).
size_t DecodeUtf8At(std::string_view in, size_t pos, char32_t& cp);

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view in);

// Decodes any byte string; ill-formed bytes become U+DC80 + byte.
std::u16string BytesToUtf16Escaped(std::string_view in);

// The inverse of BytesToUtf16Escaped: U+DC80..U+DCFF alone become their byte,
// other unpaired surrogates become U+FFFD.
std::string Utf16ToBytesEscaped(std::u16string_view in);

}  // namespace zrvarn::text
