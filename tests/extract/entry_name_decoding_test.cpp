// entry_name_decoding_test.cpp -- which bytes and fields decide an entry's UTF-8 name, rule by rule.
//
// The legacy code page is stood in for by a decoder that only marks what it
// was given, so that each case shows which rule gave the name; the platform's
// real converters are tested with whole archives (archive_names_test.cpp).
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "src/extract/names/entry_name_decoding.h"
#include "zip_bytes.h"

namespace {

namespace names = zrvarn::entry_names;
using namespace std::string_literals;
using zrvarn::test::Crc32;
using zrvarn::test::ExtraBlock;
using zrvarn::test::UnicodePathField;

std::string MarkedLegacy(std::string_view bytes) { return "legacy[" + std::string(bytes) + "]"; }

constexpr uint32_t kUtf8 = names::kUtf8NameFlag;
const std::string kCafeUtf8 = "caf\xC3\xA9.txt";  // café.txt
const std::string kCafe437 = "caf\x82.txt";       // café.txt in code page 437
const std::string kNihonUtf8 = "\xE6\x97\xA5\xE6\x9C\xAC.txt";  // 日本.txt

// A Unicode Path field that fits stored.
std::string FieldFor(const std::string& stored, const std::string& name) { return UnicodePathField(Crc32(stored), name); }

// The same field with its data size replaced by size (the data itself unchanged).
std::string WithDeclaredSize(std::string field, uint16_t size) {
  field[2] = static_cast<char>(size & 0xFF);
  field[3] = static_cast<char>(size >> 8);
  return field;
}

struct DecodeCase {
  const char* label;
  uint32_t flags;
  std::string stored;
  std::string extra;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.label; }

class EntryNameDecodingTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(EntryNameDecodingTest, FirstMatchingRuleGivesTheName) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(names::DecodeEntryName(c.flags, c.stored, c.extra, MarkedLegacy), c.expected);
}

const std::string kUnixExtra = ExtraBlock(0x5455, "\x03\x00\x00\x00\x00"s) + ExtraBlock(0x7875, "\x01\x04\0\0\0\0\x04\0\0\0\0"s);

INSTANTIATE_TEST_SUITE_P(
    Rules, EntryNameDecodingTest,
    testing::Values(
        // 1. Flagged and well-formed: the stored bytes, whatever fields follow.
        DecodeCase{"flagged_utf8", kUtf8, kCafeUtf8, "", kCafeUtf8},
        DecodeCase{"flag_before_a_fitting_field", kUtf8, kCafeUtf8, FieldFor(kCafeUtf8, kNihonUtf8), kCafeUtf8},
        DecodeCase{"flagged_ascii", kUtf8 | 0x2, "a/b.txt", "", "a/b.txt"},
        // A flag that lies about the bytes decides nothing.
        DecodeCase{"flagged_but_legacy", kUtf8, kCafe437, "", "legacy[" + kCafe437 + "]"},
        DecodeCase{"flagged_but_legacy_with_a_field", kUtf8, kCafe437, FieldFor(kCafe437, kCafeUtf8), kCafeUtf8},
        // 2. A Unicode Path field that fits the stored bytes.
        DecodeCase{"field_beside_question_marks", 0, "??.txt", FieldFor("??.txt", kNihonUtf8), kNihonUtf8},
        DecodeCase{"field_beside_a_legacy_name", 0, kCafe437, FieldFor(kCafe437, kCafeUtf8), kCafeUtf8},
        DecodeCase{"field_before_unflagged_utf8", 0, "a.txt", FieldFor("a.txt", "b.txt"), "b.txt"},
        DecodeCase{"field_after_other_blocks", 0, "??.txt", kUnixExtra + FieldFor("??.txt", kNihonUtf8), kNihonUtf8},
        DecodeCase{"first_fitting_field_of_two", 0, "??.txt",
                   UnicodePathField(Crc32("other"), "stale.txt") + FieldFor("??.txt", kNihonUtf8) +
                       FieldFor("??.txt", "later.txt"),
                   kNihonUtf8},
        DecodeCase{"field_naming_a_climb", 0, "x.txt", FieldFor("x.txt", "../x.txt"), "../x.txt"},
        // Fields that do not fit are passed over.
        DecodeCase{"field_with_a_stale_crc", 0, "??.txt", UnicodePathField(Crc32("?.txt"), kNihonUtf8), "??.txt"},
        DecodeCase{"field_of_version_2", 0, "??.txt", UnicodePathField(Crc32("??.txt"), kNihonUtf8, 2), "??.txt"},
        DecodeCase{"field_of_version_0", 0, "??.txt", UnicodePathField(Crc32("??.txt"), kNihonUtf8, 0), "??.txt"},
        DecodeCase{"field_name_not_utf8", 0, kCafe437, FieldFor(kCafe437, kCafe437), "legacy[" + kCafe437 + "]"},
        DecodeCase{"field_name_empty", 0, "??.txt", FieldFor("??.txt", ""), "??.txt"},
        DecodeCase{"field_without_its_crc", 0, "??.txt", ExtraBlock(0x7075, "\x01\x02\x03"s), "??.txt"},
        DecodeCase{"field_running_past_the_end", 0, "??.txt",
                   WithDeclaredSize(FieldFor("??.txt", kNihonUtf8), 200), "??.txt"},
        DecodeCase{"field_after_a_block_running_past_the_end", 0, "??.txt",
                   WithDeclaredSize(ExtraBlock(0x5455, "\x03"s), 40) + FieldFor("??.txt", kNihonUtf8), "??.txt"},
        DecodeCase{"field_cut_in_its_header", 0, "??.txt", FieldFor("??.txt", kNihonUtf8).substr(0, 3), "??.txt"},
        DecodeCase{"other_blocks_only", 0, "??.txt", kUnixExtra, "??.txt"},
        // 3. Well-formed UTF-8 without the flag: the stored bytes.
        DecodeCase{"unflagged_ascii", 0, "dir/file.txt", "", "dir/file.txt"},
        DecodeCase{"unflagged_utf8", 0, kCafeUtf8, kUnixExtra, kCafeUtf8},
        DecodeCase{"unflagged_four_byte_utf8", 0, "\xF0\x9F\x98\x80", "", "\xF0\x9F\x98\x80"},
        DecodeCase{"empty_name", 0, "", "", ""},
        DecodeCase{"nul_kept_for_the_unsafe_rule", 0, "a\0../b"s, "", "a\0../b"s},
        // 4. Anything else is legacy text.
        DecodeCase{"unflagged_legacy", 0, kCafe437, "", "legacy[" + kCafe437 + "]"},
        DecodeCase{"overlong_utf8", 0, "\xC0\xAF", "", "legacy[\xC0\xAF]"},
        DecodeCase{"encoded_surrogate", 0, "\xED\xA0\x80", "", "legacy[\xED\xA0\x80]"},
        DecodeCase{"truncated_utf8", 0, "ab\xE6\x97", "", "legacy[ab\xE6\x97]"},
        DecodeCase{"legacy_with_nul", 0, "\x82\0x"s, "", "legacy[\x82\0x]"s},
        DecodeCase{"legacy_with_a_stale_field", 0, kCafe437, UnicodePathField(0, kCafeUtf8),
                   "legacy[" + kCafe437 + "]"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.label); });

TEST(UnicodePathNameTest, EveryByteOfTheStoredNameCounts) {
  const std::string stored = "caf\x82.txt";
  const std::string field = FieldFor(stored, kCafeUtf8);
  EXPECT_EQ(names::UnicodePathName(field, stored), kCafeUtf8);
  EXPECT_EQ(names::UnicodePathName(field, "caf\x82.txT"), std::nullopt);
  EXPECT_EQ(names::UnicodePathName(field, stored + '\0'), std::nullopt);
  EXPECT_EQ(names::UnicodePathName("", stored), std::nullopt);
}

}  // namespace
