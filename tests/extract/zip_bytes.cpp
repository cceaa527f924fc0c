// zip_bytes.cpp -- the byte-level ZIP writer of the extraction tests.
#include "zip_bytes.h"

#include <stdexcept>

#include <zlib.h>

namespace zrvarn::test {
namespace {

// Appends the low 16 bits, low byte first, as ZIP stores its numbers; higher bits are dropped, so
// a length of 70000 would be recorded as 4464. The headers, records and extra fields below are all
// built from this and Put32.
void Put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

}  // namespace

uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Compresses in a single deflate call, so the output buffer is sized up front. The expected code
// depends on the flush: Z_STREAM_END for a finished stream, Z_OK after a full flush.
std::string Deflate(const std::string& data, bool finish) {
  z_stream stream{};
  // Negative window bits leave out the zlib header and trailer.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&stream, finish ? Z_FINISH : Z_FULL_FLUSH);
  // Frees zlib's state before the check so that the throw leaks nothing. total_out stays readable
  // afterwards, and the error deflateEnd returns for an unfinished stream is of no interest.
  deflateEnd(&stream);
  if (code != (finish ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  return out;
}

std::string ExtraBlock(uint16_t id, const std::string& data) {
  std::string block;
  Put16(block, id);
  Put16(block, static_cast<uint32_t>(data.size()));
  return block + data;
}

std::string UnicodePathField(uint32_t nameCrc, const std::string& utf8Name, uint8_t version) {
  std::string data(1, static_cast<char>(version));
  Put32(data, nameCrc);
  return ExtraBlock(0x7075, data + utf8Name);
}

// Makes one pass over the entries: local headers and data go straight into archive.bytes, while
// the central records gather in their own string, appended once the last entry is written.
RawArchive BuildZip(const std::vector<RawEntry>& entries, const RawOptions& options) {
  RawArchive archive;
  std::string central;
  for (const RawEntry& entry : entries) {
    // Given bytes win over the method. The CRC-32 and the uncompressed size still come from
    // entry.data, so replaced bytes can contradict their headers.
    const std::string stored = entry.stored ? *entry.stored : entry.method == 8 ? Deflate(entry.data) : entry.data;
    const uint32_t crc = entry.crc ? *entry.crc : Crc32(entry.data);
    const size_t local = archive.bytes.size();
    archive.localHeaders.push_back(local);

    std::string& out = archive.bytes;
    Put32(out, 0x04034b50);
    Put16(out, 20);  // version needed
    Put16(out, entry.flags);
    Put16(out, entry.method);
    Put16(out, 0);       // time
    Put16(out, 0x0021);  // date: 1980-01-01
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(stored.size()));
    Put32(out, static_cast<uint32_t>(entry.data.size()));
    Put16(out, static_cast<uint32_t>(entry.name.size()));
    Put16(out, 0);  // extra field
    out += entry.name;
    archive.dataStarts.push_back(out.size());
    archive.dataSizes.push_back(stored.size());
    out += stored;

    std::string extra = entry.centralExtra;
    if (entry.zip64Central) {
      std::string values;
      // An override changes only this field; localHeaders keeps the true offset.
      const uint64_t offset = entry.zip64Offset ? *entry.zip64Offset : local;
      // Zip64 fixes this order: uncompressed size, compressed size, offset. Prepended relies on
      // the offset standing 16 bytes into the values.
      for (uint64_t value : {static_cast<uint64_t>(entry.data.size()), static_cast<uint64_t>(stored.size()), offset}) {
        Put32(values, static_cast<uint32_t>(value & 0xFFFFFFFF));
        Put32(values, static_cast<uint32_t>(value >> 32));
      }
      Put32(values, 0);  // disk
      extra = ExtraBlock(0x0001, values) + extra;
    }
    // ORed into the 32-bit fields: all ones force 0xFFFFFFFF whatever the value, and zero leaves
    // it as it is.
    const uint32_t wide = entry.zip64Central ? 0xFFFFFFFF : 0;
    std::string record;
    Put32(record, 0x02014b50);
    Put16(record, entry.madeBy);
    Put16(record, entry.zip64Central ? 45 : 20);  // version needed
    Put16(record, entry.flags);
    Put16(record, entry.method);
    Put16(record, 0);
    Put16(record, 0x0021);
    Put32(record, crc);
    Put32(record, wide | static_cast<uint32_t>(stored.size()));
    Put32(record, wide | static_cast<uint32_t>(entry.data.size()));
    Put16(record, static_cast<uint32_t>(entry.name.size()));
    Put16(record, static_cast<uint32_t>(extra.size()));
    Put16(record, 0);  // comment
    Put16(record, wide & 0xFFFF);  // disk
    Put16(record, 0);  // internal attributes
    Put32(record, 0);  // external attributes
    Put32(record, wide | static_cast<uint32_t>(local));
    record += entry.name;
    record += extra;
    archive.centralRecords.push_back(central.size());  // made absolute below
    central += record;
  }
  const size_t centralStart = archive.bytes.size();
  // The directory's start is known only now: a record at 60 within it, with 500 bytes of entries
  // before, ends up at 560.
  for (size_t& offset : archive.centralRecords) offset += centralStart;
  archive.bytes += central;

  archive.endRecord = archive.bytes.size();
  // The cast wraps, so 65536 entries would be recorded as 0.
  const uint16_t count = options.count ? *options.count : static_cast<uint16_t>(entries.size());
  std::string& out = archive.bytes;
  Put32(out, 0x06054b50);
  Put16(out, 0);  // this disk
  Put16(out, 0);  // disk of the central directory
  Put16(out, count);
  Put16(out, count);
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, static_cast<uint32_t>(centralStart));
  Put16(out, static_cast<uint32_t>(options.comment.size()));
  out += options.comment;
  return archive;
}

namespace {

// Adds to a little-endian number of width bytes in place; a carry past the last byte is lost. With
// width 2, FF 00 plus 1 becomes 00 01.
void AddToLittle(std::string& bytes, size_t at, int width, uint64_t add) {
  uint64_t value = 0;
  // The unsigned cast keeps bytes from 0x80 up from sign-extending into the higher bits.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  value += add;
  for (int i = 0; i < width; ++i, value >>= 8) bytes[at + i] = static_cast<char>(value & 0xFF);
}

}  // namespace

// Offsets are patched in a copy before the stub goes in front, while the positions in archive
// still fit. In the result, each of those positions lies stub.size() further on.
std::string Prepended(const RawArchive& archive, const std::string& stub, bool adjustOffsets) {
  std::string bytes = archive.bytes;
  if (adjustOffsets) {
    for (size_t record : archive.centralRecords) {
      // The name's length, at byte 28 of the record, is needed because the extra field follows the
      // 46 fixed bytes and the name.
      const size_t nameSize =
          static_cast<unsigned char>(bytes[record + 28]) | static_cast<size_t>(static_cast<unsigned char>(bytes[record + 29])) << 8;
      // An offset of 0xFFFFFFFF stands in the Zip64 field (first in the
      // extra field, as BuildZip writes it), behind its header and both sizes.
      if (bytes.compare(record + 42, 4, std::string(4, '\xFF')) == 0) {
        // With an 11-byte name this is record + 77.
        AddToLittle(bytes, record + 46 + nameSize + 4 + 16, 8, stub.size());
      } else {
        AddToLittle(bytes, record + 42, 4, stub.size());
      }
    }
    // Byte 16 of the end record holds the central directory's offset.
    AddToLittle(bytes, archive.endRecord + 16, 4, stub.size());
  }
  return stub + bytes;
}

}  // namespace zrvarn::test
