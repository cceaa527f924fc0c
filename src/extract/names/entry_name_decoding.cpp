// entry_name_decoding.cpp -- the rules by which stored name bytes become one UTF-8 name.
#include "entry_name_decoding.h"

#include <utility>

#include "checksum.h"
#include "src/text/utf.h"
#include "zip_records.h"

namespace zrvarn::entry_names {
namespace {

constexpr size_t kBlockHeaderSize = 4;      // header id, data size
constexpr size_t kUnicodePathFixedSize = 5;  // version, name CRC-32

}  // namespace

std::optional<std::string> UnicodePathName(std::string_view extraField, std::string_view stored) {
  const auto* field = reinterpret_cast<const unsigned char*>(extraField.data());
  size_t at = 0;
  while (extraField.size() - at >= kBlockHeaderSize) {
    const auto id = static_cast<uint16_t>(zip_records::ReadLittle(field + at, 2));
    const auto size = static_cast<size_t>(zip_records::ReadLittle(field + at + 2, 2));
    const size_t data = at + kBlockHeaderSize;
    if (size > extraField.size() - data) break;  // runs past the field: nothing after it can be placed
    if (id == kUnicodePathFieldId && size > kUnicodePathFixedSize && field[data] == kUnicodePathVersion &&
        static_cast<uint32_t>(zip_records::ReadLittle(field + data + 1, 4)) == Crc32(stored)) {
      const std::string_view name = extraField.substr(data + kUnicodePathFixedSize, size - kUnicodePathFixedSize);
      if (text::IsWellFormedUtf8(name)) return std::string(name);
    }
    at = data + size;
  }
  return std::nullopt;
}

std::string DecodeEntryName(uint32_t flags, std::string_view stored, std::string_view extraField,
                            LegacyDecoder legacy) {
  const bool storedIsUtf8 = text::IsWellFormedUtf8(stored);
  if ((flags & kUtf8NameFlag) != 0 && storedIsUtf8) return std::string(stored);
  if (std::optional<std::string> unicodePath = UnicodePathName(extraField, stored)) return std::move(*unicodePath);
  if (storedIsUtf8) return std::string(stored);
  return legacy(stored);
}

}  // namespace zrvarn::entry_names
