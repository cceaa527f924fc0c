// current_entry.h -- the entry on which an open archive stands, under the name extraction gives it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <unzip.h>

namespace zrvarn {

// The one UTF-8 name (entry_name_decoding.h) of an entry whose central
// record has these flags, version made by, stored name and extra field, with
// its separators as its host wrote them (entry_names::OutputName): the name
// extraction gives it. May throw std::bad_alloc.
std::string ExtractionName(uint16_t flags, uint16_t versionMadeBy, std::string_view stored, std::string_view extra);

// Fills info with the current entry's central record as minizip reads it,
// and name with the entry's ExtractionName. Both are read
// whole: the first call gives their lengths, the second fills buffers one
// byte longer, so names of any length arrive complete and nothing is read
// past a buffer. UNZ_OK or the archive library's code; may throw
// std::bad_alloc.
int ReadCurrentEntry(unzFile archive, unz_file_info64& info, std::string& name);

}  // namespace zrvarn
