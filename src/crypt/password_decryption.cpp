// password_decryption.cpp -- choosing an entry's decryptor by its encryption.
#include "password_decryption.h"

#include "src/common/zip_records.h"
#include "winzip_aes.h"
#include "zip_crypto.h"

namespace zrvarn::crypt {
namespace {

// Picks a decryptor for each entry from its central record, with one password for all of them.
// Make also readies libgcrypt, so an object exists only when that succeeded.
constexpr uint16_t kFlagStrongEncryption = 0x0040;

}  // namespace

std::unique_ptr<PasswordDecryption> PasswordDecryption::Make(std::unique_ptr<Password> password) {
  if (!password || !InitializeCrypto()) return nullptr;
  return std::unique_ptr<PasswordDecryption>(new PasswordDecryption(std::move(password)));
}

std::unique_ptr<EntryDecryptor> PasswordDecryption::ForEntry(const entry_records::CentralRecord& central) const {
  if ((central.flags & kFlagStrongEncryption) != 0) return nullptr;
  // The AES decryptor keeps a reference to the password, so this object must outlive it.
  if (central.method == zip_records::kMethodAes) return MakeAesDecryptor(*password_, central);
  return MakeZipCryptoDecryptor(*password_, central);
}

}  // namespace zrvarn::crypt
