// printable.cpp -- escaping the control characters of names in printed lines.
#include "printable.h"

namespace zrvarn::text {
namespace {

// Hands the escaped form of name to sink, piece by piece.
template <typename Sink>
void Escape(std::string_view name, Sink&& sink) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t plain = 0;  // start of the run of bytes printed as they are
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte >= 0x20 && byte != 0x7F) continue;
    sink(name.substr(plain, i - plain));
    if (byte == '\n') {
      sink("\\n");
    } else if (byte == '\t') {
      sink("\\t");
    } else {
      const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
      sink(std::string_view(escaped, sizeof escaped));
    }
    plain = i + 1;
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
