// utf.cpp -- UTF-8 / UTF-16 conversions (see utf.h).
#include "utf.h"

namespace zrvarn::text {
namespace {

// Turns UTF-8 into UTF-16 and back, one code point at a time. Everything that reads UTF-8 steps by
// the length DecodeUtf8At returns; on 0 the strict functions give up, while BytesToUtf16Escaped
// keeps the byte as a lone surrogate. Everything that reads UTF-16 goes through EncodeUtf16, which
// joins surrogate pairs and leaves unpaired ones to its callback. Calls share no state.
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

size_t DecodeUtf8At(std::string_view in, size_t pos, char32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[pos + i]); };
  const unsigned char lead = byte(0);
  size_t length;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    // No sequence starts with a continuation byte (0x80-0xBF), with 0xC0 or 0xC1, which could only
    // begin overlong ASCII, or with 0xF5 and up, which would pass U+10FFFF.
    return 0;
  }
  // Must precede the loop, which reads up to length bytes; the subtraction cannot wrap because pos
  // < in.size().
  if (in.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 AF decodes to 0x2F, below min 0x800, and F4
  // 90 80 80 to 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

namespace {

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600: the upper ten bits 0x3D give 0xD83D, the lower ten 0x200 give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Walks UTF-16 text; onLone decides what an unpaired surrogate becomes.
template <typename OnLone>
std::string EncodeUtf16(std::u16string_view in, OnLone onLone) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t unit = in[i];
    if (IsHighSurrogate(unit) && i + 1 < in.size() && IsLowSurrogate(in[i + 1])) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      // The low half is consumed here too, or the next round would hand it to onLone.
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      onLone(out, unit);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t pos = 0; pos < in.size();) {
    char32_t cp;
    const size_t length = DecodeUtf8At(in, pos, cp);
    if (length == 0) return false;
    AppendUtf16(out, cp);
    pos += length;
  }
  return true;
}

bool IsWellFormedUtf8(std::string_view in) {
  for (size_t pos = 0; pos < in.size();) {
    char32_t cp;
    const size_t length = DecodeUtf8At(in, pos, cp);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  return EncodeUtf16(in, [](std::string& out, char32_t) { AppendUtf8(out, kReplacement); });
}

std::u16string BytesToUtf16Escaped(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (size_t pos = 0; pos < in.size();) {
    char32_t cp;
    const size_t length = DecodeUtf8At(in, pos, cp);
    if (length == 0) {
      // Only this byte is consumed, so decoding resumes at the very next one. ASCII always
      // decodes, so the byte is at least 0x80 and the unit lies in U+DC80..U+DCFF: 0x9B becomes
      // U+DC9B.
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(in[pos])));
      ++pos;
    } else {
      AppendUtf16(out, cp);
      pos += length;
    }
  }
  return out;
}

std::string Utf16ToBytesEscaped(std::u16string_view in) {
  return EncodeUtf16(in, [](std::string& out, char32_t unit) {
    // Exactly the units BytesToUtf16Escaped makes; without the lower bound U+DC41 would turn into
    // a plain 'A'.
    if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out.push_back(static_cast<char>(unit - 0xDC00));
    } else {
      AppendUtf8(out, kReplacement);
    }
  });
}

}  // namespace zrvarn::text
