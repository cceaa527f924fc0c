// entry_writer.cpp -- copies one file into one new archive entry.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "src/boundary/archive_builder.h"
#include "src/common/checksum.h"
#include "create.h"
#include "src/common/handles.h"
#include "src/boundary/result.h"
#include "src/text/printable.h"
#include "src/text/utf.h"
#include "src/boundary/tool_library.h"
#include "src/common/zip_records.h"

namespace zrvarn {

namespace {

// Sources are streamed through one buffer of this size per entry, on the stack.
constexpr size_t kReadBufferSize = 102400;

// Host system MS-DOS, APPNOTE version 0: what zipOpenNewFileInZip records.
constexpr uLong kVersionMadeBy = 0;

// From this size on an entry's sizes do not fit the 32-bit header fields:
// the archive library stores 0xFFFFFFFF there and needs the Zip64 extra field
// that it writes into the local header only when the entry is opened as Zip64.
constexpr int64_t kZip64EntrySize = zip_records::kInZip64;

bool HasNonAsciiByte(const char* name) {
  return std::any_of(name, name + std::strlen(name), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

// Info-ZIP's Unicode Path extra field: id, size, version 1, the CRC-32 of the
// name as stored, then the UTF-8 name.
constexpr size_t kUnicodePathHeaderSize = zip_records::kExtraBlockHeaderSize + 1 + 4;

// How a name is marked in the archive. A UTF-8 name that is not ASCII gets
// flag bit 11 and, in both headers, a Unicode Path field naming it once more:
// readers that take the MS-DOS host for code page 437 and pass over the flag
// (Debian's unzip) read the field. A name that is not UTF-8 at all (file
// names of bytes on POSIX) goes in as its bytes, with neither, and so stays
// apart from every other name.
struct NameMarks {
  explicit NameMarks(const char* name) {
    const size_t length = std::strlen(name);
    if (!HasNonAsciiByte(name) || !text::IsWellFormedUtf8(std::string_view(name, length))) return;
    flags = zip_records::kUtf8NameFlag;
    // A field's size is 16 bits too: the longest names go without one.
    if (length > zip_records::kMaxFieldLength - kUnicodePathHeaderSize) return;
    field.resize(kUnicodePathHeaderSize + length);
    unsigned char* p = field.data();
    p = zip_records::WriteLittle(p, zip_records::kUnicodePathFieldId, 2);
    p = zip_records::WriteLittle(p, 1 + 4 + length, 2);
    *p++ = 1;
    const uint32_t crc = Crc32(std::string_view(name, length));
    p = zip_records::WriteLittle(p, crc, 4);
    std::memcpy(p, name, length);
  }
  uLong flags = 0;
  std::vector<unsigned char> field;  // empty: no field
};

// Closes the open entry; a failure is printed unless an earlier one was.
int CloseEntry(zipFile handle, bool reportFailure) {
  const int closed = zipCloseFileInZip(handle);
  if (closed == ZIP_OK) return kOk;
  if (reportFailure) ReportArchiveFailure(closed, "zipCloseFileInZip");
  return kArchiveWriteFailed;
}

int OpenEntry(ArchiveTarget& archive, const char* name, const zip_fileinfo& info, int method, int level, int raw,
              int64_t sourceSize) {
  // The arguments zipOpenNewFileInZip passes (raw deflate with a 32 KiB
  // window, default memory level and strategy, no password), with the name's
  // marks and Zip64 decided per entry: pure-ASCII names keep flags 0 (stored)
  // and 2 (deflated) and no extra field, so their archives stay as they were.
  const NameMarks marks(name);
  const void* field = marks.field.empty() ? nullptr : marks.field.data();
  const uInt fieldSize = static_cast<uInt>(marks.field.size());
  const int opened = zipOpenNewFileInZip4_64(archive.handle, name, &info, field, fieldSize, field, fieldSize, nullptr,
                                             method, level, raw, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                             nullptr, 0, kVersionMadeBy, marks.flags,
                                             sourceSize >= kZip64EntrySize ? 1 : 0);
  if (opened != ZIP_OK) {
    ReportArchiveFailure(opened, "zipOpenNewFileInZip4_64");
    return kArchiveWriteFailed;
  }
  ++archive.entries;
  return kOk;
}

}  // namespace

void ReportArchiveFailure(int code, const char* function) { std::printf("error %d with zipfile in %s\n", code, function); }

int WriteEntry(ArchiveTarget& archive, const char* name, FILE* source, int64_t sourceSize, int method, int level,
               const char* readFailurePath) {
  // No time stamp and no attribute of the source reaches the archive: the
  // zero date becomes DOS time 0x0000, date 0x0020.
  const zip_fileinfo info{};
  if (OpenEntry(archive, name, info, method, level, 0, sourceSize) != kOk) return kArchiveWriteFailed;

  if (source == nullptr) {
    // The entry stays in the archive, empty, as a trace of the missing file.
    const int closed = CloseEntry(archive.handle, true);
    return closed == kOk ? kFailure : closed;
  }

  unsigned char buffer[kReadBufferSize];
  // End of file is tested before each read, so a source whose size is a
  // multiple of the buffer ends with an empty chunk, handed on like any other.
  while (!std::feof(source)) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, source);
    const int written = zipWriteInFileInZip(archive.handle, buffer, static_cast<unsigned>(got));
    if (written != ZIP_OK) {
      ReportArchiveFailure(written, "zipWriteInFileInZip");
      CloseEntry(archive.handle, false);
      return kArchiveWriteFailed;
    }
    if (std::ferror(source)) {
      if (readFailurePath != nullptr) text::PrintNamed(stdout, "write file[", readFailurePath, "] fail !\n");
      const int closed = CloseEntry(archive.handle, true);
      return closed == kOk ? kFailure : closed;
    }
  }
  return CloseEntry(archive.handle, true);
}

int ArchiveBuilder::AddFile(ArchiveTarget& archive, const char* entryName, const char* path, int method, int level) {
  // Something there that is neither a regular file nor a directory (a FIFO,
  // a socket, a device) is not opened, since that could wait for a writer:
  // it is a file that cannot be read.
  const bool device = ZRIsFileOrDirExists(path) == 0 && platform::IdOfPath(ToolUtf8ToWide(path).get()).known;
  UniqueFile source(device ? nullptr : ZRfopen(path, "rb"));
  const int64_t size = source ? platform::InfoOfStream(source.get()).size : -1;
  const int written = WriteEntry(archive, entryName, source.get(), size, method, level, path);
  // A missing file leaves its empty entry silently; one that is there but
  // cannot be opened (no permission, a device) is a read failure, and says so.
  if (!source && written == kFailure && (device || ZRIsFileExists(path) != 0)) {
    text::PrintNamed(stdout, "write file[", path, "] fail !\n");
  }
  return written;
}

RawEntry::~RawEntry() {
  if (open_) zipCloseFileInZipRaw64(archive_.handle, 0, 0);
}

int RawEntry::Open(int64_t sourceSize, int dataType) {
  // minizip's own stream would have set the internal attribute to 1 (text)
  // at the close, from the same verdict; with raw data it is given here.
  zip_fileinfo info{};
  info.internal_fa = dataType == Z_TEXT ? 1 : 0;
  if (OpenEntry(archive_, name_, info, Z_DEFLATED, kDeflateLevel, 1, sourceSize) != kOk) {
    return kArchiveWriteFailed;
  }
  open_ = true;
  return kOk;
}

int RawEntry::Write(const unsigned char* data, size_t size) {
  const int written = zipWriteInFileInZip(archive_.handle, data, static_cast<unsigned>(size));
  if (written == ZIP_OK) return kOk;
  ReportArchiveFailure(written, "zipWriteInFileInZip");
  open_ = false;
  zipCloseFileInZipRaw64(archive_.handle, 0, 0);
  return kArchiveWriteFailed;
}

int RawEntry::Close(uint64_t uncompressed, uint32_t crc) {
  open_ = false;
  const int closed = zipCloseFileInZipRaw64(archive_.handle, uncompressed, crc);
  if (closed == ZIP_OK) return kOk;
  // The line names the call that the host has always seen fail here.
  ReportArchiveFailure(closed, "zipCloseFileInZip");
  return kArchiveWriteFailed;
}

}  // namespace zrvarn
