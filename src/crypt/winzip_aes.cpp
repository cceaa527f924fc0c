// winzip_aes.cpp -- an AES entry's key derivation, password check, counter-mode decryption and HMAC.
#include "winzip_aes.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace zrvarn::crypt {
namespace {

// Decrypts one AES entry through libgcrypt. Begin derives the keys, compares the verifier and
// opens the cipher and HMAC handles; Decrypt may run only after it returned true, over the data in
// order, and Authentic comes last, when all encrypted bytes have gone into the HMAC. Decrypt draws
// on a buffered key stream that Refill makes, so pieces of any size go on where the last one
// stopped.
constexpr unsigned kIterations = 1000;
constexpr size_t kVerifierSize = 2;
constexpr size_t kCodeSize = 10;  // the HMAC-SHA1 kept, its first bytes
constexpr size_t kBlock = 16;
// Counter blocks encrypted in one call: enough for AES-NI's parallel lanes
// and few calls per input block of the stream.
constexpr size_t kBlocksAtOnce = 512;

// data ^= key over size bytes, eight at a time where it can (the two never overlap).
void XorInto(unsigned char* __restrict data, const unsigned char* __restrict key, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t a, b;
    // Copied rather than read through a cast pointer, since data and key + i may have any
    // alignment.
    std::memcpy(&a, data + i, 8);
    std::memcpy(&b, key + i, 8);
    a ^= b;
    std::memcpy(data + i, &a, 8);
  }
  for (; i < size; ++i) data[i] ^= key[i];
}

class AesDecryptor : public EntryDecryptor {
 public:
  // Strength 1, 2 or 3 gives a key of 16, 24 or 32 bytes; the salt is half as long.
  AesDecryptor(const Password& password, unsigned strength, bool checksCrc)
      : password_(password), keySize_(8 + 8 * strength), checksCrc_(checksCrc) {}
  ~AesDecryptor() override {
    if (cipher_ != nullptr) gcry_cipher_close(cipher_);
    if (mac_ != nullptr) gcry_md_close(mac_);
    WipeBytes(stream_, sizeof stream_);
  }
  size_t HeaderSize() const override { return keySize_ / 2 + kVerifierSize; }
  size_t TrailerSize() const override { return kCodeSize; }
  bool ChecksCrc() const override { return checksCrc_; }

  bool Begin(const unsigned char* header) override {
    const size_t saltSize = keySize_ / 2;
    // Room for the largest case, 66 bytes; a 16-byte key uses the first 34: AES key, HMAC key,
    // verifier.
    unsigned char derived[2 * 32 + kVerifierSize];
    const size_t derivedSize = 2 * keySize_ + kVerifierSize;
    // The verifier has two bytes, so about one wrong password in 65536 still passes here; the HMAC
    // has to refuse that one at the end.
    bool accepted = gcry_kdf_derive(password_.data(), password_.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA1, header,
                                    saltSize, kIterations, derivedSize, derived) == 0 &&
                    std::memcmp(derived + 2 * keySize_, header + saltSize, kVerifierSize) == 0;
    const int algorithm = keySize_ == 16 ? GCRY_CIPHER_AES128 : keySize_ == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
    accepted = accepted && gcry_cipher_open(&cipher_, algorithm, GCRY_CIPHER_MODE_ECB, 0) == 0 &&
               gcry_cipher_setkey(cipher_, derived, keySize_) == 0 &&
               gcry_md_open(&mac_, GCRY_MD_SHA1, GCRY_MD_FLAG_HMAC) == 0 &&
               gcry_md_setkey(mac_, derived + keySize_, keySize_) == 0;
    // Reached on failure too, so the derived keys are wiped whichever step refused.
    WipeBytes(derived, sizeof derived);
    return accepted;
  }

  void Decrypt(unsigned char* data, size_t size) override {
    // Must come before the XOR, which overwrites data in place.
    gcry_md_write(mac_, data, size);  // the code is over the encrypted bytes
    while (size > 0) {
      // Both start at 0, so the first call fills the stream; after that, every 8192 bytes.
      if (used_ == streamSize_) Refill();
      const size_t count = std::min(size, streamSize_ - used_);
      XorInto(data, stream_ + used_, count);
      data += count;
      size -= count;
      used_ += count;
    }
  }

  bool Authentic(const unsigned char* trailer) override {
    const unsigned char* code = gcry_md_read(mac_, GCRY_MD_SHA1);
    if (code == nullptr) return false;
    // Collects the differences of all ten bytes instead of stopping at the first, so the time
    // taken does not tell where they differ.
    unsigned char differ = 0;
    for (size_t i = 0; i < kCodeSize; ++i) differ |= static_cast<unsigned char>(code[i] ^ trailer[i]);
    return differ == 0;
  }

 private:
  // The key stream of the next kBlocksAtOnce counter values.
  void Refill() {
    for (size_t block = 0; block < kBlocksAtOnce; ++block) {
      // Stepped before use, so the first block holds 1 and the next Refill goes on at 513.
      ++counter_;
      unsigned char* at = stream_ + block * kBlock;
      uint64_t low = counter_;
      // Lowest byte first: counter 258 is stored as 2, 1, 0 and so on.
      for (size_t i = 0; i < 8; ++i, low >>= 8) at[i] = static_cast<unsigned char>(low & 0xFF);
      std::memset(at + 8, 0, kBlock - 8);  // 2^64 blocks are never reached
    }
    // A null input makes libgcrypt encrypt the counter blocks in place.
    gcry_cipher_encrypt(cipher_, stream_, sizeof stream_, nullptr, 0);
    streamSize_ = sizeof stream_;
    used_ = 0;
  }

  const Password& password_;
  const size_t keySize_;
  const bool checksCrc_;
  gcry_cipher_hd_t cipher_ = nullptr;
  gcry_md_hd_t mac_ = nullptr;
  uint64_t counter_ = 0;  // the last counter value encrypted
  unsigned char stream_[kBlocksAtOnce * kBlock];
  size_t streamSize_ = 0;
  size_t used_ = 0;
};

}  // namespace

bool InitializeCrypto() {
  static std::once_flag once;
  static bool usable = false;
  std::call_once(once, [] {
    // The version check also initializes the library, so it has to precede the control calls.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    usable = true;
  });
  return usable;
}

std::unique_ptr<EntryDecryptor> MakeAesDecryptor(const Password& password,
                                                 const entry_records::CentralRecord& central) {
  const unsigned strength = central.aes.strength;
  if (central.aes.version == 0 || strength < 1 || strength > 3) return nullptr;
  // Only version 1 has its CRC-32 checked; for other versions the HMAC alone vouches for the data.
  return std::make_unique<AesDecryptor>(password, strength, central.aes.version == 1);
}

}  // namespace zrvarn::crypt
