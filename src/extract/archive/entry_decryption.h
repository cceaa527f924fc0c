// entry_decryption.h -- how a host of the walk has encrypted entries decrypted: the interface the entry step calls.
//
// The library decrypts nothing itself: the export refuses every encrypted
// entry. A host that can decrypt (the command-line tool, with a password)
// hands an EntryDecryption in through ExtractionOptions::decryption; each
// EntryStream of an encrypted entry then asks it for a decryptor of its own,
// reads the encryption header in front of the data, and decrypts every
// compressed byte it reads before the decoder sees it. An authentication
// code behind the data (WinZip AES) is compared once the data have been
// read whole, before the stream says they ended: a file is committed only
// after that, as only after its CRC-32 matched.
#pragma once

#include <cstddef>
#include <memory>

#include "entry_records.h"

namespace zrvarn {

// One entry's decryption, used by one thread at a time.
class EntryDecryptor {
 public:
  virtual ~EntryDecryptor() = default;
  // The bytes of the encryption header in front of the data, and of the
  // authentication code behind them (0: none); both are counted in the
  // entry's compressed size.
  virtual size_t HeaderSize() const = 0;
  virtual size_t TrailerSize() const = 0;
  // Judges the password by the header (HeaderSize bytes): false when it is
  // not the entry's. Called once, before any Decrypt.
  virtual bool Begin(const unsigned char* header) = 0;
  // Decrypts the next size bytes of the data in place.
  virtual void Decrypt(unsigned char* data, size_t size) = 0;
  // True when the trailer (TrailerSize bytes) authenticates every byte that
  // Decrypt was given; true when there is no trailer.
  virtual bool Authentic(const unsigned char* trailer) = 0;
  // False when the entry records no CRC-32 (WinZip's AE-2 stores 0): its
  // authentication code stands in for it.
  virtual bool ChecksCrc() const = 0;
};

// What makes the decryptors; called from the walk and from every worker at
// once, so it keeps nothing that changes.
class EntryDecryption {
 public:
  virtual ~EntryDecryption() = default;
  // The decryptor of the encrypted entry that central describes; nullptr
  // when its encryption is not one that is decrypted (or memory ran out).
  virtual std::unique_ptr<EntryDecryptor> ForEntry(const entry_records::CentralRecord& central) const = 0;
};

// True when an entry of this record has data that the entry step decodes:
// a method that is decoded (beneath AES, the one it names) and, for an
// encrypted entry, a decryption to read it with.
bool DecodesEntryData(const entry_records::CentralRecord& central, const EntryDecryption* decryption);

}  // namespace zrvarn
