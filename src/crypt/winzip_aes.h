// winzip_aes.h -- WinZip's AES encryption of an entry (AE-1, AE-2), decrypted through libgcrypt.
//
// In front of the data: a salt (8, 12 or 16 bytes for keys of 128, 192 or
// 256 bits) and a 2-byte password verifier; behind them: 10 bytes of
// HMAC-SHA1 over the encrypted data. PBKDF2 (HMAC-SHA1, 1000 rounds) turns
// password and salt into the AES key, the HMAC key and the verifier. The
// data are AES in counter mode with a little-endian counter from 1, which is
// not libgcrypt's (big-endian) CTR: the counter blocks are made here and
// encrypted with AES-ECB, many at once. Every primitive is libgcrypt's.
#pragma once

#include <memory>

#include "password.h"
#include "src/extract/archive/entry_decryption.h"

namespace zrvarn::crypt {

// Prepares libgcrypt once per process (its version check, no secure memory
// pool: nothing secret is kept in its heap past an entry). False when the
// library cannot be used. Call before threads ask for decryptors.
bool InitializeCrypto();

// A decryptor of one AES entry (central.aes read, strength 1-3), or nullptr
// for a strength that is none of those; password outlives it.
std::unique_ptr<EntryDecryptor> MakeAesDecryptor(const Password& password,
                                                 const entry_records::CentralRecord& central);

}  // namespace zrvarn::crypt
