// text_test.cpp -- UTF-8 / UTF-16 conversions and the platform's WideToUtf8.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "src/platform/platform.h"
#include "src/text/printable.h"
#include "src/text/utf.h"

namespace {

namespace text = zrvarn::text;
using zrvarn::platform::WideToUtf8;

// Checks the conversions between UTF-8 and UTF-16 and the escaping of text for display, mostly
// from tables: a struct pairs an input with its expected results, a TEST_P body compares them, and
// the instantiation lists the cases. Two treatments of malformed text are kept apart: the plain
// conversion puts U+FFFD for a lone surrogate, while the escaped one carries stray bytes through
// UTF-16 and back unchanged.
struct EncodeCase {
  const char* name;
  std::u16string wide;
  std::string utf8;     // Utf16ToUtf8 / WideToUtf8
  std::string escaped;  // Utf16ToBytesEscaped
};

// Lets a failing test print the case's name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const EncodeCase& c) { return os << c.name; }

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, EncodesLikeWindowsAndEscapesLosslessly) {
  const EncodeCase c = GetParam();
  EXPECT_EQ(text::Utf16ToUtf8(c.wide), c.utf8);
  EXPECT_EQ(WideToUtf8(c.wide.c_str()), c.utf8);
  EXPECT_EQ(text::Utf16ToBytesEscaped(c.wide), c.escaped);
}

// A lone 0xDCE9 stands for the stray byte 0xE9, so the escaped form gives that byte back and the
// plain form gives U+FFFD. 0xD83D and 0xDE00 stand for no byte and become U+FFFD in both. The
// literal is split before "b" because b would be read as another hex digit. The names may hold
// only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Texts, EncodeTest,
    testing::Values(EncodeCase{"empty", u"", "", ""}, EncodeCase{"ascii", u"a/b.txt", "a/b.txt", "a/b.txt"},
                    EncodeCase{"latin", u"caf\u00E9", "caf\xC3\xA9", "caf\xC3\xA9"},
                    EncodeCase{"cjk", u"\u66F8", "\xE6\x9B\xB8", "\xE6\x9B\xB8"},
                    EncodeCase{"pair", u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                    EncodeCase{"lone_high", std::u16string(u"a") + char16_t(0xD83D) + u"b", "a\xEF\xBF\xBD" "b",
                               "a\xEF\xBF\xBD" "b"},
                    EncodeCase{"lone_low_escaped_byte", std::u16string(1, char16_t(0xDCE9)), "\xEF\xBF\xBD", "\xE9"},
                    EncodeCase{"reversed_pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
                               "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(WideToUtf8, NullGivesEmpty) { EXPECT_EQ(WideToUtf8(nullptr), ""); }

TEST(BytesToUtf16Escaped, RoundTripsAnyBytes) {
  for (const std::string& bytes : {std::string("plain"), std::string("caf\xC3\xA9"), std::string("caf\xE9"),
                                  std::string("\xFF\xFE\x80"), std::string("\xED\xA0\x80"),
                                  std::string("\xF0\x9F\x98")}) {
    EXPECT_EQ(text::Utf16ToBytesEscaped(text::BytesToUtf16Escaped(bytes)), bytes) << bytes;
  }
  // The round trip alone would not fix the form in between: a stray byte is added to 0xDC00, so
  // 0xE9 becomes 0xDCE9.
  EXPECT_EQ(text::BytesToUtf16Escaped("caf\xE9"), std::u16string(u"caf") + char16_t(0xDCE9));
}

TEST(Utf8ToUtf16, DecodesWellFormedAndRefusesTheRest) {
  std::u16string out;
  EXPECT_TRUE(text::Utf8ToUtf16("\xF0\x9F\x98\x80x", out));
  EXPECT_EQ(out, u"\U0001F600x");
  // out still holds the previous result, so an empty input has to clear it.
  EXPECT_TRUE(text::Utf8ToUtf16("", out));
  EXPECT_EQ(out, u"");
  // In order: a lone continuation byte, a cut sequence, overlong forms of U+0041 and U+0000, the
  // surrogate U+DC00, and a value past U+10FFFF.
  for (const char* bad : {"\x80", "\xC3", "\xC1\x81", "\xE0\x80\x80", "\xED\xB0\x80", "\xF5\x80\x80\x80"}) {
    EXPECT_FALSE(text::Utf8ToUtf16(bad, out)) << bad;
  }
}

struct PrintableCase {
  const char* name;
  std::string text;
  std::string printed;
};

std::ostream& operator<<(std::ostream& os, const PrintableCase& c) { return os << c.name; }

class PrintableTest : public testing::TestWithParam<PrintableCase> {};

// A backslash is not escaped itself, so a line feed and a typed backslash with n print alike; the
// result is for reading, not for converting back.
TEST_P(PrintableTest, EscapesControlCharactersAndStrayBytesOnly) {
  EXPECT_EQ(text::Printable(GetParam().text), GetParam().printed);
}

using namespace std::string_literals;

// The s suffix keeps the bytes after an embedded NUL, so "good\0.txt" arrives with all nine. In
// c1_bounds, C2 80 and C2 9F are controls, C2 A0 is not, and C2 7F is a stray byte followed by
// delete.
INSTANTIATE_TEST_SUITE_P(
    Names, PrintableTest,
    testing::Values(PrintableCase{"plain", "dir/a.txt", "dir/a.txt"},
                    PrintableCase{"line_feed", "a\nerror opening /etc/passwd"s, "a\\nerror opening /etc/passwd"},
                    PrintableCase{"line_feed_and_tab", "a\n\tb", "a\\n\\tb"},
                    PrintableCase{"nul", "good\0.txt"s, "good\\x00.txt"},
                    PrintableCase{"carriage_return_escape_bell", "\r\x1B[2J\x07"s, "\\x0D\\x1B[2J\\x07"},
                    PrintableCase{"unit_separator_and_delete", "\x1F\x7F"s, "\\x1F\\x7F"},
                    PrintableCase{"space_and_tilde_stay", " ~", " ~"},
                    PrintableCase{"backslash_stays", "a\\b", "a\\b"},
                    PrintableCase{"utf8_stays", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
                    // C1 controls move terminals as C0 ones do: both bytes of their UTF-8 form are shown.
                    PrintableCase{"c1_next_line_and_csi", "a\xC2\x85" "b\xC2\x9B" "2J", "a\\xC2\\x85b\\xC2\\x9B2J"},
                    PrintableCase{"c1_bounds", "\xC2\x80\xC2\x9F\xC2\xA0\xC2\x7F"s, "\\xC2\\x80\\xC2\\x9F\xC2\xA0\\xC2\\x7F"},
                    // Continuation bytes 0x80-0x9F inside other characters are no controls.
                    PrintableCase{"c1_like_continuation_bytes_stay", "\xC3\x9B \xE2\x80\x9C \xC4\x85", "\xC3\x9B \xE2\x80\x9C \xC4\x85"},
                    // Bytes of no well-formed character, one escape each, the next byte judged afresh.
                    PrintableCase{"stray_bytes", "\x9B" "2J \xE9t\xE9 \xC3(", "\\x9B2J \\xE9t\\xE9 \\xC3("},
                    PrintableCase{"cut_sequence_at_the_end", "ab\xE6\x97", "ab\\xE6\\x97"},
                    PrintableCase{"overlong_surrogate_and_past_the_last", "\xC0\x8A\xED\xA0\x80\xF4\x90\x80\x80",
                                  "\\xC0\\x8A\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80"}),
    [](const testing::TestParamInfo<PrintableCase>& info) { return std::string(info.param.name); });

}  // namespace
