// printable.cpp -- escaping the control characters of names in printed lines.
#include "printable.h"

#include "utf.h"

namespace zrvarn::text {
namespace {

bool IsC1Control(char32_t cp) { return cp >= 0x80 && cp <= 0x9F; }

// Hands the escaped form of name to sink, piece by piece.
template <typename Sink>
void Escape(std::string_view name, Sink&& sink) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto escapeByte = [&sink](unsigned char byte) {
    const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    sink(std::string_view(escaped, sizeof escaped));
  };
  size_t plain = 0;  // start of the run of bytes printed as they are
  for (size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++i;
      continue;
    }
    size_t length = 1;
    if (byte >= 0x80) {
      char32_t cp = 0;
      length = DecodeUtf8At(name, i, cp);
      if (length != 0 && !IsC1Control(cp)) {
        i += length;
        continue;
      }
      if (length == 0) length = 1;  // a stray byte: escaped alone, the next one judged afresh
    }
    sink(name.substr(plain, i - plain));
    if (byte == '\n') {
      sink("\\n");
    } else if (byte == '\t') {
      sink("\\t");
    } else {
      for (size_t k = 0; k < length; ++k) escapeByte(static_cast<unsigned char>(name[i + k]));
    }
    i += length;
    plain = i;
  }
  sink(name.substr(plain));
}

}  // namespace

std::string Printable(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  Escape(name, [&out](std::string_view piece) { out.append(piece.data(), piece.size()); });
  return out;
}

void PrintNamed(std::FILE* stream, const char* before, std::string_view name, const char* after) noexcept {
  std::fputs(before, stream);
  Escape(name, [stream](std::string_view piece) {
    if (!piece.empty()) std::fwrite(piece.data(), 1, piece.size(), stream);
  });
  std::fputs(after, stream);
}

}  // namespace zrvarn::text
