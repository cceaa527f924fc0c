// entry_name_decoding.h -- the one UTF-8 name each entry stands for; pure functions.
//
// Archives store names as bytes: UTF-8 when flag bit 11 says so (and often
// when it does not), else in whatever code page the writing system used, the
// OEM code page on Windows and DOS. Some writers add the true name in UTF-8 in
// an Info-ZIP Unicode Path extra field beside a legacy or "?"-filled one.
// Everything after the entry's information is read (the unsafe-name rule, the
// output path, every printed line) sees the decoded name only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/common/zip_records.h"

namespace zrvarn::entry_names {

using zip_records::kUtf8NameFlag;
// The Info-ZIP Unicode Path extra field, and the one version of it.
using zip_records::kUnicodePathFieldId;
constexpr uint8_t kUnicodePathVersion = 1;

// Turns name bytes in a legacy code page into UTF-8; a byte it cannot decode
// becomes U+FFFD. NUL bytes stay NUL characters.
using LegacyDecoder = std::string (*)(std::string_view bytes);

// The UTF-8 name of an entry with these general-purpose flags, stored name
// bytes and central-record extra field. The first rule that applies wins:
// 1. flag bit 11 is set and the stored bytes are well-formed UTF-8: them;
// 2. a Unicode Path field fits the stored bytes (UnicodePathName): its name;
// 3. the stored bytes are well-formed UTF-8 (ASCII included): them;
// 4. legacy(stored).
// The host system named in "version made by" is not consulted: writers get it
// wrong too often to be trusted with a name.
std::string DecodeEntryName(uint32_t flags, std::string_view stored, std::string_view extraField,
                            LegacyDecoder legacy);

// The name of the first Unicode Path field in extraField that has version 1,
// the CRC-32 of stored as its name CRC, and a non-empty, well-formed UTF-8
// name; none when there is no such field. Blocks are read in order while their
// declared sizes fit the extra field; a damaged field is passed over, never an
// error.
std::optional<std::string> UnicodePathName(std::string_view extraField, std::string_view stored);

}  // namespace zrvarn::entry_names
