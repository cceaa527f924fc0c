// zip_crypto.cpp -- ZipCrypto's keys stepped through the library's CRC-32, and its decryptor.
#include "zip_crypto.h"

#include <algorithm>
#include <array>

#include "src/common/checksum.h"
#include "src/common/zip_records.h"

namespace zrvarn::crypt {
namespace {

// Undoes ZipCrypto byte by byte: each plain byte recovered steps the three keys, which then give
// the mask for the next byte. Bytes must therefore be decrypted once each and in order, the header
// first through Begin, then the data. The password goes through the same Update when the keys are
// made, and is not needed afterwards.
constexpr size_t kHeaderSize = 12;

// The CRC-32's table without its pre- and post-conditioning, as the keys
// step through it: entry i is the register after byte i from a zero
// register, which the library's Crc32 gives from its conditioned form.
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned char byte = static_cast<unsigned char>(i);
      // For i = 0 the register stays 0, Crc32 returns it inverted as 0xFFFFFFFF, and the
      // complement stores 0.
      t[i] = ~Crc32(0xFFFFFFFFu, &byte, 1);
    }
    return t;
  }();
  return table;
}

uint32_t CrcStep(uint32_t crc, unsigned char byte) { return CrcTable()[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

class ZipCryptoDecryptor : public EntryDecryptor {
 public:
  ZipCryptoDecryptor(const Password& password, unsigned char check) : keys_(password), check_(check) {}
  size_t HeaderSize() const override { return kHeaderSize; }
  size_t TrailerSize() const override { return 0; }
  bool Begin(const unsigned char* header) override {
    unsigned char plain[kHeaderSize];
    std::copy(header, header + kHeaderSize, plain);
    // All twelve bytes are decrypted though one is compared, since the data's first byte needs the
    // keys as the whole header leaves them.
    keys_.Decrypt(plain, kHeaderSize);
    const bool accepted = plain[kHeaderSize - 1] == check_;
    WipeBytes(plain, sizeof plain);
    return accepted;
  }
  void Decrypt(unsigned char* data, size_t size) override { keys_.Decrypt(data, size); }
  bool Authentic(const unsigned char*) override { return true; }
  bool ChecksCrc() const override { return true; }

 private:
  ZipCryptoKeys keys_;
  unsigned char check_;
};

}  // namespace

ZipCryptoKeys::ZipCryptoKeys(const Password& password) : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (size_t i = 0; i < password.size(); ++i) Update(password.data()[i]);
}

ZipCryptoKeys::~ZipCryptoKeys() { WipeBytes(keys_, sizeof keys_); }

void ZipCryptoKeys::Update(unsigned char plain) {
  // The order matters: each key is stepped with the new value of the one before it. The
  // multiplication relies on wrapping at 32 bits.
  keys_[0] = CrcStep(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = CrcStep(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
}

void ZipCryptoKeys::Decrypt(unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // Kept to 16 bits, so the product below is at most 65535 * 65534, which fits in 32 bits.
    const uint32_t temp = (keys_[2] | 2) & 0xFFFF;
    const unsigned char plain = static_cast<unsigned char>(data[i] ^ ((temp * (temp ^ 1)) >> 8));
    // Steps with the plain byte, not the encrypted one, as encryption did.
    Update(plain);
    data[i] = plain;
  }
}

unsigned char ZipCryptoCheckByte(const entry_records::CentralRecord& central) {
  // A DOS time of 0x6A3C gives 0x6A; without a descriptor, a CRC-32 of 0x12345678 gives 0x12.
  if ((central.flags & zip_records::kFlagDataDescriptor) != 0) return static_cast<unsigned char>(central.dosTime >> 8);
  return static_cast<unsigned char>(central.crc >> 24);
}

std::unique_ptr<EntryDecryptor> MakeZipCryptoDecryptor(const Password& password,
                                                       const entry_records::CentralRecord& central) {
  return std::make_unique<ZipCryptoDecryptor>(password, ZipCryptoCheckByte(central));
}

}  // namespace zrvarn::crypt
