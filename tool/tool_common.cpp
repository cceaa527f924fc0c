// tool_common.cpp -- the parts of the tool library that no platform changes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/text/utf.h"
#include "tool_impl.h"

namespace zrtool {

bool IsAcceptedMode(const char* mode) {
  return mode != nullptr &&
         (std::strcmp(mode, "rb") == 0 || std::strcmp(mode, "wb") == 0 || std::strcmp(mode, "r+b") == 0);
}

ZRUtf16Unit* Utf8ToUtf16Copy(const char* text, int* units) {
  // Zeroed before any check, so each early return leaves a count of 0 beside the null result.
  if (units != nullptr) *units = 0;
  if (text == nullptr) return nullptr;
  std::u16string wide;
  if (!zrvarn::text::Utf8ToUtf16(text, wide)) return nullptr;
  // The extra unit holds the terminator, so empty text still yields a one-unit buffer, not null;
  // "ab" takes 3 units and reports 2.
  auto* copy = static_cast<ZRUtf16Unit*>(std::malloc((wide.size() + 1) * sizeof(ZRUtf16Unit)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(ZRUtf16Unit));
  if (units != nullptr) *units = static_cast<int>(wide.size());
  return copy;
}

}  // namespace zrtool
