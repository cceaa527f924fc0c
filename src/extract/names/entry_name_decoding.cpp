// entry_name_decoding.cpp -- the rules by which stored name bytes become one UTF-8 name.
#include "entry_name_decoding.h"

#include <utility>

#include "src/common/checksum.h"
#include "src/extract/archive/extra_field.h"
#include "src/text/utf.h"
#include "src/common/zip_records.h"

namespace zrvarn::entry_names {
namespace {

constexpr size_t kUnicodePathFixedSize = 5;  // version, name CRC-32

}  // namespace

std::optional<std::string> UnicodePathName(std::string_view extraField, std::string_view stored) {
  ExtraBlocks blocks(reinterpret_cast<const unsigned char*>(extraField.data()), extraField.size());
  for (ExtraBlock block; blocks.Next(block);) {
    // The size test comes first so that the version byte and the four CRC bytes after it are there
    // to read; a block of 9 bytes leaves a name of 4. The CRC ties the field to the stored bytes:
    // after a rename that left the field behind, it no longer matches.
    if (block.id == kUnicodePathFieldId && block.size > kUnicodePathFixedSize && block.data[0] == kUnicodePathVersion &&
        static_cast<uint32_t>(zip_records::ReadLittle(block.data + 1, 4)) == Crc32(stored)) {
      const std::string_view name(reinterpret_cast<const char*>(block.data) + kUnicodePathFixedSize,
                                  block.size - kUnicodePathFixedSize);
      // An ill-formed name does not end the search, as a later block may still fit.
      if (text::IsWellFormedUtf8(name)) return std::string(name);
    }
  }
  return std::nullopt;
}

std::string DecodeEntryName(uint32_t flags, std::string_view stored, std::string_view extraField,
                            LegacyDecoder legacy) {
  const bool storedIsUtf8 = text::IsWellFormedUtf8(stored);
  if ((flags & kUtf8NameFlag) != 0 && storedIsUtf8) return std::string(stored);
  // Asked before the plain UTF-8 test, because a "?"-filled stored name is valid ASCII and would
  // win there.
  if (std::optional<std::string> unicodePath = UnicodePathName(extraField, stored)) return std::move(*unicodePath);
  if (storedIsUtf8) return std::string(stored);
  // Only ill-formed UTF-8 gets here, even with the flag set.
  return legacy(stored);
}

}  // namespace zrvarn::entry_names
