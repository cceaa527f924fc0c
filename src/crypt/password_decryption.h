// password_decryption.h -- the decryption of a call's encrypted entries with one password: ZipCrypto or WinZip AES.
#pragma once

#include <memory>

#include "password.h"
#include "src/extract/archive/entry_decryption.h"

namespace zrvarn::crypt {

class PasswordDecryption : public EntryDecryption {
 public:
  // Null when libgcrypt cannot be used.
  static std::unique_ptr<PasswordDecryption> Make(std::unique_ptr<Password> password);

  // AES for method 99 with its field, else ZipCrypto; nullptr for PKWARE's
  // strong encryption (flag bit 6), which is not decrypted. Safe from any
  // thread: the password is only read.
  std::unique_ptr<EntryDecryptor> ForEntry(const entry_records::CentralRecord& central) const override;

 private:
  explicit PasswordDecryption(std::unique_ptr<Password> password) : password_(std::move(password)) {}
  std::unique_ptr<Password> password_;
};

}  // namespace zrvarn::crypt
