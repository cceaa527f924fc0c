// password.h -- a password held for decryption: its bytes in a buffer of its own, wiped when it goes.
//
// The password never reaches a temporary file, a line or a std::string that
// this code does not wipe: a Password copies the bytes it is given into a
// buffer it owns and clears that buffer when destroyed (explicit_bzero,
// SecureZeroMemory on Windows), so that no copy is left in freed memory.
#pragma once

#include <cstddef>
#include <memory>

namespace zrvarn::crypt {

// Clears size bytes at data in a way that the compiler does not drop.
void WipeBytes(void* data, size_t size);

class Password {
 public:
  Password(const char* text, size_t size);
  ~Password();
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;

  const unsigned char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  size_t size_;
};

}  // namespace zrvarn::crypt
