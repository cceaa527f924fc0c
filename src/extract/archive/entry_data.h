// entry_data.h -- one entry's data: found behind its local header, read and decoded block by block.
//
// The entry step reaches every entry's data itself, whatever the method:
// minizip 1.1 refuses methods other than stored and deflate while it checks
// the local header, and natively it misreads Zip64 sizes. The checks it
// made are made here in its place (entry_records.h); the data are read
// through an ArchiveReader and decoded by the method's decoder
// (decoding/entry_decoder.h). An EntryStream holds no more than its reader,
// its decoder and two buffers, so each worker of a later step can decode
// entries through a reader of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "src/common/archive_reader.h"
#include "entry_decryption.h"
#include "entry_records.h"
#include "src/extract/decoding/entry_decoder.h"
#include "src/extract/decoding/split_inflate.h"

namespace zrvarn {

// Where an entry's bytes lie in the archive file (absolute offsets).
struct EntryLocation {
  uint64_t dataStart = 0;      // the first byte of its compressed data
  uint16_t localExtraSize = 0; // the length of its local extra field
};

// Reads the local header that central points at (bytesBefore: the bytes in
// front of the archive, as in self-extracting archives) and checks it as
// minizip does (entry_records::CheckLocalHeader). False when it cannot be
// read or a check fails.
bool LocateEntryData(ArchiveReader& reader, uint64_t bytesBefore, const entry_records::CentralRecord& central,
                     EntryLocation& location);

class EntryStream {
 public:
  enum class Status {
    kData,         // a block of decoded bytes is given
    kEnd,          // nothing more: the declared size is reached, or the data ended
    kReadFailed,   // the archive could not be read
    kDamaged,      // the data are not data of the method
    kUnsupported,  // the data ask for what is not decoded (more memory than decoding::kMemoryLimit, ...)
    kNoMemory,     // an allocation failed
    kWrongPassword,  // encrypted, and the password is not the entry's: nothing was given
    kNotAuthentic,   // encrypted, and the authentication code does not match the data given
  };

  // Input is read in blocks of up to kInputBlockSize bytes, output comes in
  // blocks of up to kOutputBlockSize; an entry smaller than a block gets
  // buffers of its own sizes. Measured on a busy machine, 8 KiB to 256 KiB
  // made no difference beyond the noise for one 200 MB deflated file; stored
  // data of 300 MB took 0.2-0.3 s at any size from 8 KiB on (0.6 s through
  // minizip's reading); 20,000 small files favour small buffers, which the
  // sizing to the entry gives them.
  static constexpr size_t kInputBlockSize = 64 * 1024;
  static constexpr size_t kOutputBlockSize = 64 * 1024;

  // reader must outlive the stream; its method must be one that
  // decoding::IsDecodedMethod accepts, or Start says kUnsupported. The
  // decoder's memory is counted against share (decoding/memory_budget.h).
  // An encrypted entry is decrypted through decryption (entry_decryption.h);
  // without one, Start says kUnsupported.
  EntryStream(ArchiveReader& reader, uint64_t dataStart, const entry_records::CentralRecord& central,
              decoding::MemoryShare share = decoding::MemoryShare(), const EntryDecryption* decryption = nullptr);

  // Makes the decoder and the buffers: kData when ready, else kUnsupported
  // or kNoMemory; for an encrypted entry, first reads its encryption header
  // and judges the password: kWrongPassword, or kReadFailed / kDamaged for
  // a header that cannot be read.
  Status Start();

  // The next block of decoded bytes, [data, data + size), valid until the
  // next call; kData with size > 0, or the status that ends the data. Never
  // more than the declared uncompressed size in all. An encrypted entry's
  // data end (kEnd) only once its authentication code matched every byte of
  // them, read to their end; else kNotAuthentic.
  Status Next(const unsigned char*& data, size_t& size);

  // The bytes given so far, and their CRC-32. An entry whose encryption
  // records no CRC-32 (ChecksCrc) gives the recorded one once its data
  // were found authentic, which then stands for them.
  uint64_t delivered() const { return delivered_; }
  uint32_t crc() const { return authenticInPlaceOfCrc_ ? declaredCrc_ : crc_; }

 private:
  // Reads more compressed bytes behind those not yet taken; false when the archive cannot be read.
  bool Refill();
  // The decoder's next block, as Next, its bytes counted in decoded_ alone.
  Status Decode(const unsigned char*& data, size_t& size);
  // The split decoder's next bytes, as Next; false when it gave up, the
  // decoder then to decode the entry from its start, passing over the bytes
  // given already.
  bool NextSplit(const unsigned char*& data, size_t& size, Status& status);
  // What a failed Refill stands for: the archive could not be read, or the
  // reader had no memory for its window.
  Status ReadFailure() const;
  // For an encrypted entry: reads and judges its header, and leaves only
  // the data between header and trailer to be read. kData when accepted.
  Status BeginDecryption();
  // The status with which the data end: kEnd, or for an entry with an
  // authentication code, once the rest of its data were read through the
  // decryptor, kEnd when the code matches, else kNotAuthentic.
  Status EndOfData();

  ArchiveReader& reader_;
  uint64_t dataStart_;
  decoding::EntryCoding coding_;
  decoding::MemoryShare share_;
  std::unique_ptr<decoding::EntryDecoder> decoder_;
  // For a deflate entry large enough to pay (decoding::SplitPays with the
  // share's threads), until it ends or hands over to decoder_.
  std::unique_ptr<decoding::SplitStream> split_;
  std::unique_ptr<unsigned char[]> input_;
  std::unique_ptr<unsigned char[]> output_;
  size_t inputCapacity_ = 0;
  size_t outputCapacity_ = 0;
  const unsigned char* in_ = nullptr;  // the compressed bytes read and not yet taken
  size_t inSize_ = 0;
  uint64_t read_ = 0;  // compressed bytes read so far
  uint64_t delivered_ = 0;
  uint64_t decoded_ = 0;    // bytes decoder_ gave, those passed over included
  uint64_t passOver_ = 0;   // of decoder_'s first bytes, those the split decoder gave already
  uint32_t crc_ = 0;
  bool ended_ = false;
  Status pending_ = Status::kData;  // a failure met after the last block's bytes
  const EntryDecryption* decryption_;
  std::unique_ptr<EntryDecryptor> decryptor_;
  uint16_t flags_ = 0;
  uint32_t declaredCrc_ = 0;
  std::optional<Status> end_;  // how the data ended, once known
  bool authenticInPlaceOfCrc_ = false;
};

}  // namespace zrvarn
