// faulty_tool.cpp -- the tool library double with failing streams (see faulty_tool.h).
#include "faulty_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "tool_impl.h"

namespace zrvarn::test {
namespace {

// Wraps a real FILE in a cookie stream so that reading, writing or closing it can be made to fail
// on request. Arming stores one rule under faultMutex; a matching ZRfopen copies that rule into
// the new stream, so arming or disarming later does not change streams already open. From then on
// stdio calls the cookie callbacks, which compare the real file's position with the stream's own
// copy and take no lock.
std::mutex faultMutex;
StreamFault armed;
std::function<void()> armedChange;
bool isArmed = false;
int opened = 0;

struct FaultyStream {
  FILE* real;
  StreamFault fault;
  std::function<void()> beforeFirstWrite;
};

int64_t Position(FILE* real) { return static_cast<int64_t>(ftello(real)); }

ssize_t ReadFaulty(void* cookie, char* buffer, size_t size) {
  auto* stream = static_cast<FaultyStream*>(cookie);
  const int64_t at = Position(stream->real);
  const StreamFault& fault = stream->fault;
  size_t allowed = size;
  // With badFrom 100 and badTo 200, a read of 64 at 80 is cut to 20 bytes, and the next, at 100,
  // fails with EIO. A read starting at 200 passes, since badTo is exclusive.
  if (fault.badFrom >= 0 && at < fault.badTo && at + static_cast<int64_t>(size) > fault.badFrom) {
    if (at >= fault.badFrom) {
      errno = EIO;
      return -1;
    }
    allowed = static_cast<size_t>(fault.badFrom - at);  // deliver up to the bad range; the next read fails
  }
  size_t got = std::fread(buffer, 1, allowed, stream->real);
  // Zero bytes without an error is end of file and is returned as 0.
  if (got == 0 && std::ferror(stream->real)) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(got);
}

ssize_t WriteFaulty(void* cookie, const char* buffer, size_t size) {
  auto* stream = static_cast<FaultyStream*>(cookie);
  // The member is emptied before the callback runs, so later writes cannot run it again.
  if (stream->beforeFirstWrite) std::exchange(stream->beforeFirstWrite, nullptr)();
  const int64_t at = Position(stream->real);
  size_t allowed = size;
  // With fullAt 100, a write of 50 at 80 puts 20 bytes in the real file and sets ENOSPC.
  if (stream->fault.fullAt >= 0 && at + static_cast<int64_t>(size) > stream->fault.fullAt) {
    allowed = at >= stream->fault.fullAt ? 0 : static_cast<size_t>(stream->fault.fullAt - at);
  }
  size_t put = allowed > 0 ? std::fwrite(buffer, 1, allowed, stream->real) : 0;
  if (put < size) {
    errno = ENOSPC;
    return put > 0 ? static_cast<ssize_t>(put) : -1;
  }
  return static_cast<ssize_t>(put);
}

int SeekFaulty(void* cookie, off64_t* offset, int whence) {
  auto* stream = static_cast<FaultyStream*>(cookie);
  if (fseeko(stream->real, *offset, whence) != 0) return -1;
  *offset = ftello(stream->real);
  return 0;
}

int CloseFaulty(void* cookie) {
  auto* stream = static_cast<FaultyStream*>(cookie);
  int result = std::fclose(stream->real);
  // Copied out because the delete below frees the state that holds it.
  bool fail = stream->fault.closeFails;
  delete stream;
  if (fail) {
    errno = EIO;
    return -1;
  }
  return result == 0 ? 0 : -1;
}

bool EndsWith(const char* path, const std::string& suffix) {
  size_t length = std::strlen(path);
  // The length test comes first, so the pointer never falls before the start of path.
  return length >= suffix.size() && std::memcmp(path + length - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}  // namespace

void ArmStreamFault(const StreamFault& fault, std::function<void()> change) {
  std::lock_guard<std::mutex> lock(faultMutex);
  armed = fault;
  armedChange = std::move(change);
  isArmed = true;
  opened = 0;
}

void DisarmStreamFault() {
  std::lock_guard<std::mutex> lock(faultMutex);
  // The count stays, so it can still be read after disarming.
  isArmed = false;
}

int FaultyStreamsOpened() {
  std::lock_guard<std::mutex> lock(faultMutex);
  return opened;
}

}  // namespace zrvarn::test

extern "C" {

FILE* ZR_TOOL_CALL ZRfopen(const char* path, const char* mode) {
  using namespace zrvarn::test;
  FILE* real = zrtool::Open(path, mode);
  std::lock_guard<std::mutex> lock(faultMutex);
  if (real == nullptr || !isArmed || !EndsWith(path, armed.pathSuffix)) return real;
  ++opened;
  cookie_io_functions_t functions{ReadFaulty, WriteFaulty, SeekFaulty, CloseFaulty};
  // Only the first matching stream takes the change callback; CloseFaulty frees the state
  // allocated here.
  FILE* faulty = fopencookie(new FaultyStream{real, armed, std::exchange(armedChange, nullptr)}, mode, functions);
  // The real stream passes bytes on unbuffered, so that positions are exact.
  std::setvbuf(real, nullptr, _IONBF, 0);
  return faulty;
}

int ZR_TOOL_CALL ZRIsFileExists(const char* path) { return zrtool::IsFile(path) ? 1 : 0; }

int ZR_TOOL_CALL ZRIsFileOrDirExists(const char* path) { return zrtool::IsFileOrDir(path) ? 1 : 0; }

int ZR_TOOL_CALL ZRMkdir(const char* path) { return zrtool::MakeDirectory(path); }

ZRUtf16Unit* ZR_TOOL_CALL ZRUtf82Unicode(const char* text, int* units) { return zrtool::Utf8ToUtf16Copy(text, units); }

}  // extern "C"
