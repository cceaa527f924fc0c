// zip_crypto.h -- the traditional PKWARE encryption (ZipCrypto): its keys, and an entry's decryptor.
//
// Three 32-bit keys, started from the password and stepped with each plain
// byte through the CRC-32's table; 12 bytes of header in front of the data,
// whose last decrypted byte must be the entry's check byte (the CRC-32's
// high byte, or with a data descriptor the DOS time's high byte). That
// check passes a wrong password once in 256 times: the CRC-32 of the data
// then refuses it. No authentication code follows the data.
#pragma once

#include <cstdint>
#include <memory>

#include "password.h"
#include "src/extract/archive/entry_decryption.h"

namespace zrvarn::crypt {

class ZipCryptoKeys {
 public:
  explicit ZipCryptoKeys(const Password& password);
  ~ZipCryptoKeys();
  // Decrypts size bytes in place, stepping the keys.
  void Decrypt(unsigned char* data, size_t size);

 private:
  void Update(unsigned char plain);
  uint32_t keys_[3];
};

// The check byte that the header's last byte decrypts to, from central.
unsigned char ZipCryptoCheckByte(const entry_records::CentralRecord& central);

// A decryptor of one ZipCrypto entry; password outlives it.
std::unique_ptr<EntryDecryptor> MakeZipCryptoDecryptor(const Password& password,
                                                       const entry_records::CentralRecord& central);

}  // namespace zrvarn::crypt
