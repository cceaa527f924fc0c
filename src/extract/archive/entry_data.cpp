// entry_data.cpp -- finding an entry's data behind its local header, and decoding them block by block.
#include "entry_data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "src/common/checksum.h"
#include "src/common/zip_records.h"

namespace zrvarn {

// Finds an entry's compressed bytes behind its local header and turns them into decoded blocks,
// counting them and keeping a running CRC-32. LocateEntryData gives the offset an EntryStream is
// built with; Start must then return kData before Next is called, until Next gives another status.
// Next takes blocks from the split decoder while there is one and otherwise from Decode, which has
// Refill load and decrypt input. A clean end goes through EndOfData, where an encrypted entry's
// trailer is checked. The input position (read_, in_, inSize_) is shared by Refill, Decode,
// NextSplit and EndOfData, so they must keep it consistent.
bool LocateEntryData(ArchiveReader& reader, uint64_t bytesBefore, const entry_records::CentralRecord& central,
                     EntryLocation& location) {
  unsigned char header[entry_records::kLocalFixedSize];
  const uint64_t headerStart = bytesBefore + central.localHeaderOffset;
  if (headerStart < central.localHeaderOffset) return false;  // past 2^64
  if (!reader.ReadAt(headerStart, header, sizeof header)) return false;
  const std::optional<entry_records::LocalLengths> lengths = entry_records::CheckLocalHeader(header, central);
  if (!lengths) return false;
  // The lengths are those CheckLocalHeader returns for the local header. With a header at 100, its
  // 30 fixed bytes, a name of 8 and an extra field of 28, the data start at 166.
  location.dataStart = headerStart + entry_records::kLocalFixedSize + lengths->nameSize + lengths->extraSize;
  location.localExtraSize = lengths->extraSize;
  return true;
}

bool DecodesEntryData(const entry_records::CentralRecord& central, const EntryDecryption* decryption) {
  const bool encrypted = (central.flags & zip_records::kFlagEncrypted) != 0;
  // An encrypted entry needs a decryption to read it with; an entry that names the AES method
  // without the encrypted flag contradicts itself and is refused.
  if (encrypted ? decryption == nullptr : central.method == zip_records::kMethodAes) return false;
  return decoding::IsDecodedMethod(entry_records::DataMethod(central));
}

EntryStream::EntryStream(ArchiveReader& reader, uint64_t dataStart, const entry_records::CentralRecord& central,
                         decoding::MemoryShare share, const EntryDecryption* decryption)
    : reader_(reader), dataStart_(dataStart), share_(share), decryption_(decryption), flags_(central.flags),
      declaredCrc_(central.crc) {
  coding_.method = entry_records::DataMethod(central);
  coding_.flags = central.flags;
  coding_.compressedSize = central.compressedSize;
  coding_.uncompressedSize = central.uncompressedSize;
  // A constructor has no status to return, so a decryptor that could not be had stays null here
  // and BeginDecryption reports it.
  if (decryption_ != nullptr && (flags_ & zip_records::kFlagEncrypted) != 0) {
    try {
      decryptor_ = decryption_->ForEntry(central);
    } catch (const std::bad_alloc&) {
      decryptor_.reset();
    }
  }
}

EntryStream::Status EntryStream::BeginDecryption() {
  if (!decryptor_) return Status::kUnsupported;
  const size_t headerSize = decryptor_->HeaderSize();
  const size_t trailerSize = decryptor_->TrailerSize();
  if (coding_.compressedSize < headerSize + trailerSize) return Status::kDamaged;
  unsigned char header[64];
  if (headerSize > sizeof header) return Status::kUnsupported;
  if (!reader_.ReadAt(dataStart_, header, headerSize)) return ReadFailure();
  if (!decryptor_->Begin(header)) return Status::kWrongPassword;
  // From here on dataStart_ and compressedSize describe the encrypted data alone, so this may run
  // only once per stream. With a header of 18 bytes and a trailer of 10, a stored size of 128
  // leaves 100 bytes, starting 18 further on.
  dataStart_ += headerSize;
  coding_.compressedSize -= headerSize + trailerSize;
  return Status::kData;
}

EntryStream::Status EntryStream::EndOfData() {
  // The first outcome is kept, so calling Next again after the end neither reads the trailer nor
  // runs the authentication a second time.
  if (end_) return *end_;
  if (!decryptor_ || decryptor_->TrailerSize() == 0) return *(end_ = Status::kEnd);
  // The code covers every byte of the data: those the decoder left unread go through the decryptor too.
  while (read_ < coding_.compressedSize) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(inputCapacity_, coding_.compressedSize - read_));
    // Overwriting the buffer loses nothing: bytes still in it went through the decryptor in
    // Refill, and the decoder is not called again.
    if (!reader_.ReadAt(dataStart_ + read_, input_.get(), count)) return *(end_ = ReadFailure());
    decryptor_->Decrypt(input_.get(), count);
    read_ += count;
  }
  inSize_ = 0;
  unsigned char trailer[64];
  const size_t trailerSize = decryptor_->TrailerSize();
  if (trailerSize > sizeof trailer) return *(end_ = Status::kUnsupported);
  if (!reader_.ReadAt(dataStart_ + coding_.compressedSize, trailer, trailerSize)) return *(end_ = ReadFailure());
  if (!decryptor_->Authentic(trailer)) return *(end_ = Status::kNotAuthentic);
  authenticInPlaceOfCrc_ = !decryptor_->ChecksCrc();
  return *(end_ = Status::kEnd);
}

EntryStream::Status EntryStream::Start() {
  // Decryption comes first because it shrinks compressedSize, which the decoder and the buffer
  // sizes below depend on.
  if ((flags_ & zip_records::kFlagEncrypted) != 0) {
    const Status begun = BeginDecryption();
    if (begun != Status::kData) return begun;
  }
  decoding::DecodeStatus status = decoding::DecodeStatus::kProgress;
  decoder_ = decoding::MakeDecoder(coding_, status, share_);
  if (!decoder_) return status == decoding::DecodeStatus::kUnsupported ? Status::kUnsupported : Status::kNoMemory;
  // An entry of 10 bytes gets a buffer of 10, a large one 65536, and an empty one still 1, so no
  // capacity is zero.
  inputCapacity_ = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(kInputBlockSize, coding_.compressedSize)));
  outputCapacity_ =
      static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(kOutputBlockSize, coding_.uncompressedSize)));
  input_.reset(new (std::nothrow) unsigned char[inputCapacity_]);
  output_.reset(new (std::nothrow) unsigned char[outputCapacity_]);
  if (!input_ || !output_) return Status::kNoMemory;
  in_ = input_.get();
  const decoding::SplitOptions split = decoding::SplitOptionsFor(share_.threads);
  // The split decoder reads the entry's bytes as they are stored: never an encrypted entry's.
  if (coding_.method == decoding::kMethodDeflate && !decryptor_ && decoding::SplitPays(coding_.compressedSize, split)) {
    ArchiveReader& reader = reader_;
    const uint64_t dataStart = dataStart_;
    // If this allocation fails, split_ stays null and Next simply uses decoder_, which already
    // exists.
    split_.reset(new (std::nothrow) decoding::SplitStream(
        coding_.compressedSize, split,
        [&reader, dataStart](uint64_t offset, unsigned char* out, size_t count) {
          return reader.ReadAt(dataStart + offset, out, count);
        },
        share_));
  }
  return Status::kData;
}

bool EntryStream::Refill() {
  // What the decoder left untaken moves to the front; behind it, as much as fits.
  if (inSize_ > 0 && in_ != input_.get()) std::memmove(input_.get(), in_, inSize_);
  in_ = input_.get();
  const size_t room = inputCapacity_ - inSize_;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(room, coding_.compressedSize - read_));
  // A full buffer or fully read data counts as success with nothing added; callers tell the cases
  // apart by inSize_ and read_.
  if (count == 0) return true;
  if (!reader_.ReadAt(dataStart_ + read_, input_.get() + inSize_, count)) return false;
  // Only the new bytes are decrypted; those moved to the front were decrypted when they were read.
  if (decryptor_) decryptor_->Decrypt(input_.get() + inSize_, count);
  read_ += count;
  inSize_ += count;
  return true;
}

EntryStream::Status EntryStream::ReadFailure() const {
  return reader_.outOfMemory() ? Status::kNoMemory : Status::kReadFailed;
}

EntryStream::Status EntryStream::Next(const unsigned char*& data, size_t& size) {
  data = output_.get();
  size = 0;
  if (pending_ != Status::kData) return pending_;
  // An entry with declared size 0 ends here without any decoding. The test also keeps the
  // subtractions from uncompressedSize in NextSplit and Decode from wrapping.
  if (ended_ || delivered_ >= coding_.uncompressedSize) return EndOfData();
  Status status = Status::kData;
  if (split_ && NextSplit(data, size, status)) return status;
  for (;;) {
    status = Decode(data, size);
    if (status != Status::kData) return status;
    // The bytes the split decoder gave before it handed over are the same
    // as the decoder's first ones: passed over.
    const uint64_t before = decoded_ - size;
    // With passOver_ 100000 and blocks of 65536, the first block is dropped whole; the second has
    // before 65536, so 34464 bytes are dropped and 31072 given.
    const size_t passed = before < passOver_ ? static_cast<size_t>(std::min<uint64_t>(size, passOver_ - before)) : 0;
    data += passed;
    size -= passed;
    if (size > 0) break;
    // The whole block was passed over, so a failure kept with it has no bytes to wait for and is
    // returned now.
    if (pending_ != Status::kData) return pending_;
    if (ended_ || decoded_ >= coding_.uncompressedSize) return EndOfData();
  }
  delivered_ += size;
  // Passed-over bytes stay out of the sum, since NextSplit already counted them.
  crc_ = Crc32(crc_, data, size);
  return Status::kData;
}

bool EntryStream::NextSplit(const unsigned char*& data, size_t& size, Status& status) {
  const size_t room = static_cast<size_t>(std::min<uint64_t>(outputCapacity_, coding_.uncompressedSize - delivered_));
  switch (split_->Next(data, size, room)) {
    case decoding::SplitStream::Status::kData:
      delivered_ += size;
      crc_ = Crc32(crc_, data, size);
      status = Status::kData;
      return true;
    case decoding::SplitStream::Status::kEnd:
      split_.reset();
      ended_ = true;
      status = EndOfData();
      return true;
    case decoding::SplitStream::Status::kFallBack:
      break;
  }
  // Damage, a cut, or what the split decoder does not do: the decoder
  // decodes the entry from its first byte, which ends as it always ends.
  split_.reset();
  // Next does not reach Decode while split_ delivers, so decoder_ is still unused and decoded_ is
  // 0; both can start at the first byte.
  passOver_ = delivered_;
  read_ = 0;
  inSize_ = 0;
  in_ = input_.get();
  data = output_.get();
  size = 0;
  return false;
}

EntryStream::Status EntryStream::Decode(const unsigned char*& data, size_t& size) {
  data = output_.get();
  size = 0;
  decoding::DecodeBuffers buffers;
  buffers.out = output_.get();
  buffers.outSize = static_cast<size_t>(std::min<uint64_t>(outputCapacity_, coding_.uncompressedSize - decoded_));
  // A failure after some bytes were given is kept for the next call, so the
  // bytes decoded before it still reach the file.
  Status failure = Status::kData;
  while (failure == Status::kData) {
    if (inSize_ == 0 && read_ < coding_.compressedSize && !Refill()) {
      failure = ReadFailure();
      break;
    }
    buffers.in = in_;
    buffers.inSize = inSize_;
    // Set after Refill, so it is true as soon as the last compressed bytes are in the buffer, even
    // if not yet taken.
    buffers.inputEnds = read_ == coding_.compressedSize;
    const size_t roomBefore = buffers.outSize;
    const decoding::DecodeStatus status = decoder_->Decode(buffers);
    const size_t taken = inSize_ - buffers.inSize;
    const size_t given = roomBefore - buffers.outSize;
    in_ = buffers.in;
    inSize_ = buffers.inSize;
    size += given;
    switch (status) {
      case decoding::DecodeStatus::kEnd:
        ended_ = true;
        break;
      case decoding::DecodeStatus::kProgress:
        if (buffers.outSize == 0 || taken > 0 || given > 0) break;
        // Neither taken nor given: the decoder waits for bytes that are not
        // in the buffer yet; when none can come, the data are cut short.
        if (buffers.inputEnds || inSize_ == inputCapacity_) {
          failure = Status::kDamaged;
        } else if (!Refill()) {
          failure = ReadFailure();
        }
        break;
      case decoding::DecodeStatus::kUnsupported:
        failure = Status::kUnsupported;
        break;
      case decoding::DecodeStatus::kNoMemory:
        failure = Status::kNoMemory;
        break;
      case decoding::DecodeStatus::kDamaged:
        failure = Status::kDamaged;
        break;
    }
    // The breaks above leave only the switch; this one ends the loop, at the end of the data or
    // with the output block full.
    if (ended_ || buffers.outSize == 0) break;
  }
  // With no bytes to hand over, a failure is returned at once; without one, the loop can only have
  // stopped because the decoder reported its end.
  if (size == 0) return failure != Status::kData ? failure : EndOfData();
  pending_ = failure;
  decoded_ += size;
  return Status::kData;
}

}  // namespace zrvarn
