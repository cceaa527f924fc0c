// password.cpp -- the password's own buffer, and wiping memory.
#include "password.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

namespace zrvarn::crypt {

// Copies the password with a zero byte behind it, then wipes both before the buffer is freed.
void WipeBytes(void* data, size_t size) {
  if (data == nullptr || size == 0) return;
#ifdef _WIN32
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

Password::Password(const char* text, size_t size) : bytes_(new unsigned char[size + 1]), size_(size) {
  // With size 0, text may be null, which memcpy does not allow.
  if (size > 0) std::memcpy(bytes_.get(), text, size);
  bytes_[size] = 0;
}

Password::~Password() { WipeBytes(bytes_.get(), size_ + 1); }

}  // namespace zrvarn::crypt
