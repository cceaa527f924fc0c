// open_hook_fuzz.cpp -- fuzz target: the archive open hook and the I/O definition around it.
//
// Input: four bytes of open flags, one byte choosing what the name names (no
// name, an existing file, a missing file, a directory, a file below a missing
// directory), then a program of stream operations run through the
// definition's hooks on whatever stream was opened (read, write, seek with
// any origin and offset, tell). Properties: the mode follows the flags' order
// of precedence; no mode, or no name, means nothing is opened or created; an
// existing file opened for reading is not changed; a seek with an unknown
// origin fails and leaves the position where it was; a successful seek from
// the start lands where it was asked to; counts never exceed what was asked.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "src/common/archive_file.h"

namespace fs = std::filesystem;

namespace {

constexpr char kContent[] = "PK\x05\x06 existing archive bytes, left as they are when read";

struct Files {
  fs::path base;
  fs::path existing;
  fs::path missing;
  fs::path directory;
  fs::path belowMissing;
};

Files* files = nullptr;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "open_hook_fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void RemoveFiles() {
  if (files == nullptr) return;
  std::error_code ignored;
  fs::remove_all(files->base, ignored);
}

void ResetFiles() {
  std::error_code ignored;
  fs::remove(files->missing, ignored);
  std::ofstream(files->existing, std::ios::binary | std::ios::trunc) << kContent;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t TakeU32(const uint8_t*& data, size_t& size) {
  uint32_t value = 0;
  for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) value |= static_cast<uint32_t>(*data) << (8 * i);
  return value;
}

uint8_t TakeByte(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  --size;
  return *data++;
}

void CheckMode(int flags) {
  const char* mode = zrvarn::ArchiveOpenMode(flags);
  const char* expected = nullptr;
  if ((flags & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    expected = "rb";
  } else if (flags & ZLIB_FILEFUNC_MODE_EXISTING) {
    expected = "r+b";
  } else if (flags & ZLIB_FILEFUNC_MODE_CREATE) {
    expected = "wb";
  }
  if ((mode == nullptr) != (expected == nullptr) || (mode != nullptr && std::strcmp(mode, expected) != 0)) {
    Fail("mode for flags " + std::to_string(flags) + " is " + (mode ? mode : "(none)"));
  }
}

// Runs the operation program on an open stream through the definition's hooks.
void RunOperations(const zlib_filefunc64_def& def, voidpf stream, const uint8_t* data, size_t size) {
  char buffer[512];
  while (size > 0) {
    uint8_t op = TakeByte(data, size);
    switch (op % 4) {
      case 0: {
        uLong want = TakeByte(data, size) * 2u;
        uLong got = def.zread_file(def.opaque, stream, buffer, want);
        if (got > want) Fail("read more than asked");
        break;
      }
      case 1: {
        uLong want = TakeByte(data, size);
        std::memset(buffer, 'w', want);
        uLong put = def.zwrite_file(def.opaque, stream, buffer, want);
        if (put > want) Fail("wrote more than asked");
        break;
      }
      case 2: {
        int origin = static_cast<int>(TakeByte(data, size) % 5);
        // Offsets up to 16 MiB, forwards or backwards: far enough to pass the end, small enough for any disk.
        int64_t offset = static_cast<int32_t>(TakeU32(data, size)) % (16 << 20);
        ZPOS64_T before = def.ztell64_file(def.opaque, stream);
        long result = def.zseek64_file(def.opaque, stream, static_cast<ZPOS64_T>(offset), origin);
        ZPOS64_T after = def.ztell64_file(def.opaque, stream);
        if (origin > ZLIB_FILEFUNC_SEEK_END) {
          if (result != -1) Fail("seek with origin " + std::to_string(origin) + " succeeded");
          if (after != before) Fail("a refused seek moved the stream");
        }
        if (origin == ZLIB_FILEFUNC_SEEK_SET && result == 0 && after != static_cast<ZPOS64_T>(offset)) {
          Fail("seek from the start landed elsewhere");
        }
        break;
      }
      default:
        def.ztell64_file(def.opaque, stream);
        def.zerror_file(def.opaque, stream);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "zrvarn-fuzz-open-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp failed");
  files = new Files;
  files->base = pattern;
  files->existing = files->base / "existing.zip";
  files->missing = files->base / "missing.zip";
  files->directory = files->base / "directory";
  files->belowMissing = files->base / "no-such-dir" / "x.zip";
  fs::create_directory(files->directory);
  std::atexit(RemoveFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (files == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  ResetFiles();
  const int flags = static_cast<int>(TakeU32(data, size));
  const uint8_t which = TakeByte(data, size) % 5;
  CheckMode(flags);

  const fs::path* target = nullptr;
  switch (which) {
    case 1: target = &files->existing; break;
    case 2: target = &files->missing; break;
    case 3: target = &files->directory; break;
    case 4: target = &files->belowMissing; break;
    default: break;
  }
  const char* mode = zrvarn::ArchiveOpenMode(flags);
  zlib_filefunc64_def def = zrvarn::ArchiveFileDefinition();
  if (def.zopen64_file != zrvarn::OpenArchiveFile) Fail("the open slot does not hold the hook");
  voidpf stream = def.zopen64_file(def.opaque, target ? target->c_str() : nullptr, flags);

  if (target == nullptr || mode == nullptr) {
    if (stream != nullptr) Fail("opened without a name or a mode");
    if (fs::exists(files->missing)) Fail("created a file without a mode");
    if (ReadWhole(files->existing) != kContent) Fail("changed a file without a mode");
    return 0;
  }
  if (which == 4 && stream != nullptr) Fail("opened a file below a missing directory");
  if (which == 2 && std::strcmp(mode, "wb") != 0 && stream != nullptr) Fail("opened a missing file without creating");
  if (which == 2 && std::strcmp(mode, "wb") == 0 && stream == nullptr) Fail("could not create a file");
  if (which == 1 && std::strcmp(mode, "wb") == 0 && fs::file_size(files->existing) != 0) Fail("\"wb\" kept the old bytes");
  if (which == 1 && stream == nullptr) Fail("could not open an existing file");
  if (stream == nullptr) return 0;

  RunOperations(def, stream, data, size);
  if (def.zclose_file(def.opaque, stream) != 0 && which != 3) Fail("closing failed");
  if (which == 1 && std::strcmp(mode, "rb") == 0 && ReadWhole(files->existing) != kContent) {
    Fail("reading changed the file");
  }
  return 0;
}
