// zip_reader.cpp -- the test suite's own ZIP structure reader (see zip_reader.h).
#include "zip_reader.h"

namespace zrvarn::test {

namespace {

// The signatures as Cursor::Number returns them: the bytes "PK\x03\x04" read as little-endian give
// 0x04034B50. Parsing runs from the back of the archive to the front: the end record is searched
// for, it or its Zip64 counterpart gives the central directory, and the central headers lead to
// the local ones.
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
// Sizes of the records without a comment: the end record takes at least 22 bytes, and the Zip64
// locator is always 20 long, which lets it be found by stepping back from the end record.
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;

// Reads little-endian numbers at a moving position; any read past the end
// marks the cursor as failed and yields 0.
class Cursor {
 public:
  // Keeps a reference to bytes, so the string must outlive the cursor. A position past the end is
  // allowed and makes the first read fail.
  Cursor(const std::string& bytes, uint64_t at) : bytes_(bytes), at_(at) {}
  uint64_t Number(int size) {
    if (!Has(size)) return 0;
    uint64_t value = 0;
    // Goes from the last byte to the first, as the most significant one is stored last: 34 12
    // gives 0x12, then 0x1234.
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
    at_ += size;
    return value;
  }
  uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  uint64_t U64() { return Number(8); }
  std::string Bytes(uint64_t size) {
    if (!Has(size)) return std::string();
    std::string out = bytes_.substr(at_, size);
    at_ += size;
    return out;
  }
  bool ok() const { return ok_; }
  uint64_t at() const { return at_; }

 private:
  bool Has(uint64_t size) {
    // The position is compared before the subtraction, which would wrap round for one past the
    // end. A failure sticks, so a caller can read a whole record and ask ok() once at the end.
    if (!ok_ || at_ > bytes_.size() || bytes_.size() - at_ < size) ok_ = false;
    return ok_;
  }
  const std::string& bytes_;
  uint64_t at_;
  bool ok_ = true;
};

// Returns the position of the end record, or UINT64_MAX when there is none.
uint64_t FindEnd(const std::string& bytes) {
  if (bytes.size() < kEndSize) return UINT64_MAX;
  // The record may be followed by a comment of up to 65535 bytes.
  const uint64_t last = bytes.size() - kEndSize;
  // For an archive of 100000 bytes, last is 99978 and first 34443; shorter archives are searched
  // down to 0.
  const uint64_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  // Counts down with first included. The decrement is part of the test because at is unsigned, and
  // a condition such as at >= 0 would hold for ever.
  for (uint64_t at = last + 1; at-- > first;) {
    if (Cursor(bytes, at).U32() == kEndSignature) return at;
  }
  return UINT64_MAX;
}

// The fields that local and central headers share, in the same order.
template <typename Header>
void ReadSharedFields(Cursor& c, Header& h) {
  h.versionNeeded = c.U16();
  h.flags = c.U16();
  h.method = c.U16();
  h.time = c.U16();
  h.date = c.U16();
  h.crc = c.U32();
  h.compressedSize = c.U32();
  h.uncompressedSize = c.U32();
}

// Leaves the cursor just behind the header, where the next one starts; ReadZipLayout depends on
// this to walk the directory.
bool ReadCentral(Cursor& c, CentralHeader& h) {
  h.offset = c.at();
  if (c.U32() != kCentralSignature) return false;
  h.versionMadeBy = c.U16();
  ReadSharedFields(c, h);
  // Declarators are evaluated from left to right, so the three lengths are read in file order. The
  // strings they measure come only after the fixed fields.
  const uint16_t nameLength = c.U16(), extraLength = c.U16(), commentLength = c.U16();
  h.diskStart = c.U16();
  h.internalAttributes = c.U16();
  h.externalAttributes = c.U32();
  h.localHeaderOffset = c.U32();
  h.name = c.Bytes(nameLength);
  h.extra = c.Bytes(extraLength);
  h.comment = c.Bytes(commentLength);
  return c.ok();
}

bool ReadLocal(const std::string& bytes, uint64_t at, LocalHeader& h) {
  Cursor c(bytes, at);
  h.offset = at;
  if (c.U32() != kLocalSignature) return false;
  ReadSharedFields(c, h);
  const uint16_t nameLength = c.U16(), extraLength = c.U16();
  h.name = c.Bytes(nameLength);
  h.extra = c.Bytes(extraLength);
  // Taken from the local header's own lengths: its extra field may differ in size from the central
  // one, so the data's place cannot be worked out from the central header.
  h.dataOffset = c.at();
  return c.ok();
}

// Which 64-bit values a central header's Zip64 field holds, in order:
// original size, compressed size, local header offset, each only when the
// 32-bit field holds all ones.
uint64_t Zip64Value(const CentralHeader& h, int which) {
  const std::optional<Zip64Extra> extra = FindZip64Extra(h.extra);
  const bool present[3] = {h.uncompressedSize == 0xFFFFFFFF, h.compressedSize == 0xFFFFFFFF,
                           h.localHeaderOffset == 0xFFFFFFFF};
  const uint64_t plain[3] = {h.uncompressedSize, h.compressedSize, h.localHeaderOffset};
  if (!present[which]) return plain[which];
  size_t index = 0;
  // Only the fields that hold all ones take up a slot. With an original size and an offset of all
  // ones but a compressed size of 100, the offset (which 2) is values[1] and not values[2].
  for (int i = 0; i < which; ++i) index += present[i] ? 1 : 0;
  // A value that is called for but absent gives UINT64_MAX, which lies past the end of the
  // archive: ReadLocal then fails and EntryData returns an empty string.
  return extra && index < extra->values.size() ? extra->values[index] : UINT64_MAX;
}

}  // namespace

std::optional<Zip64Extra> FindZip64Extra(const std::string& extra) {
  Cursor c(extra, 0);
  // Needs a whole 4-byte field header; fewer bytes left over at the end are ignored.
  while (c.ok() && c.at() + 4 <= extra.size()) {
    const uint16_t id = c.U16(), size = c.U16();
    const std::string data = c.Bytes(size);
    if (!c.ok()) break;
    if (id == 1) {
      Zip64Extra found;
      Cursor v(data, 0);
      // Takes whole 8-byte values only. A field of 28 bytes, three values and a 32-bit disk
      // number, gives three and leaves the last 4 bytes out.
      for (size_t i = 0; i + 8 <= data.size(); i += 8) found.values.push_back(v.U64());
      return found;
    }
  }
  return std::nullopt;
}

// Stops at the first record that does not fit and says so in error; what was read up to then stays
// in the layout. Callers should check error before they use the lists.
ZipLayout ReadZipLayout(const std::string& archive) {
  ZipLayout layout;
  const uint64_t endAt = FindEnd(archive);
  if (endAt == UINT64_MAX) {
    layout.error = "no end of central directory record";
    return layout;
  }
  Cursor e(archive, endAt + 4);
  layout.end.offset = endAt;
  layout.end.disk = e.U16();
  layout.end.directoryDisk = e.U16();
  layout.end.entriesOnDisk = e.U16();
  layout.end.entries = e.U16();
  layout.end.directorySize = e.U32();
  layout.end.directoryOffset = e.U32();
  layout.end.comment = e.Bytes(e.U16());
  if (!e.ok()) {
    layout.error = "truncated end record";
    return layout;
  }

  // The locator, if there is one, stands directly before the end record; the size check keeps the
  // subtraction from wrapping round.
  if (endAt >= kLocatorSize && Cursor(archive, endAt - kLocatorSize).U32() == kZip64LocatorSignature) {
    Cursor l(archive, endAt - kLocatorSize + 4);
    Zip64Locator locator;
    locator.offset = endAt - kLocatorSize;
    locator.disk = l.U32();
    locator.zip64EndOffset = l.U64();
    locator.disks = l.U32();
    layout.locator = locator;
    Cursor z(archive, locator.zip64EndOffset);
    if (z.U32() != kZip64EndSignature) {
      layout.error = "locator does not point to a Zip64 end record";
      return layout;
    }
    Zip64EndRecord record;
    record.offset = locator.zip64EndOffset;
    record.recordSize = z.U64();
    record.versionMadeBy = z.U16();
    record.versionNeeded = z.U16();
    record.disk = z.U32();
    record.directoryDisk = z.U32();
    record.entriesOnDisk = z.U64();
    record.entries = z.U64();
    record.directorySize = z.U64();
    record.directoryOffset = z.U64();
    if (!z.ok()) {
      layout.error = "truncated Zip64 end record";
      return layout;
    }
    // Set only once the record has been read in full, as from here on entries(), directoryOffset()
    // and directorySize() answer from it instead of the end record.
    layout.zip64End = record;
  }

  Cursor c(archive, layout.directoryOffset());
  // The count comes from the archive, but a count that is too high ends the loop at the first
  // header that cannot be read.
  for (uint64_t i = 0; i < layout.entries(); ++i) {
    CentralHeader h;
    if (!ReadCentral(c, h)) {
      layout.error = "bad central header " + std::to_string(i);
      return layout;
    }
    LocalHeader local;
    // Both headers are read before either is stored, so central and local keep the same length and
    // index.
    if (!ReadLocal(archive, Zip64Value(h, 2), local)) {
      layout.error = "bad local header of entry " + std::to_string(i);
      return layout;
    }
    layout.central.push_back(std::move(h));
    layout.local.push_back(std::move(local));
  }
  // The cursor now stands behind the last header, so this compares the recorded size with the
  // bytes the headers really took.
  if (c.at() != layout.directoryOffset() + layout.directorySize()) {
    layout.error = "central directory size does not match its headers";
  }
  return layout;
}

std::string EntryData(const std::string& archive, const ZipLayout& layout, size_t i) {
  const uint64_t size = Zip64Value(layout.central[i], 1);
  const uint64_t at = layout.local[i].dataOffset;
  if (at > archive.size() || archive.size() - at < size) return std::string();
  return archive.substr(at, size);
}

}  // namespace zrvarn::test
