// recording_tool.cpp -- the recording double of the tool library (see recording_tool.h).
#include "recording_tool.h"

#include <mutex>

#include "tool_impl.h"

namespace zrvarn::test {
namespace {
// Notes each exported call in one shared state, then either fails as that state's flags ask or
// passes the call on to zrtool. Noting comes first, so a refused call is recorded too. The mutex
// covers recording and resetting, but Tool() hands out the state without it: set flags and read
// calls while no tool call is running.
std::mutex toolMutex;
RecordingTool state;

void Record(const char* function, const char* path, const char* mode = nullptr) {
  std::lock_guard<std::mutex> lock(toolMutex);
  state.calls.push_back({function, path ? path : "(null)", mode ? mode : ""});
}
}  // namespace

std::vector<ToolCall> RecordingTool::CallsOf(const std::string& function) const {
  std::vector<ToolCall> found;
  for (const auto& call : calls) {
    if (call.function == function) found.push_back(call);
  }
  return found;
}

RecordingTool& Tool() { return state; }

void ResetTool() {
  std::lock_guard<std::mutex> lock(toolMutex);
  // Clears the flags along with the calls; assigned in place, so references from Tool() stay
  // valid.
  state = RecordingTool{};
}

}  // namespace zrvarn::test

using zrvarn::test::Record;
using zrvarn::test::Tool;

extern "C" {

FILE* ZR_TOOL_CALL ZRfopen(const char* path, const char* mode) {
  Record("ZRfopen", path, mode);
  if (Tool().failOpen) return nullptr;
  // Other modes, such as "rb", still open, so a test can fail writing while reading works.
  if (Tool().failOpenForWrite && mode != nullptr && (std::string(mode) == "wb" || std::string(mode) == "r+b")) {
    return nullptr;
  }
  return zrtool::Open(path, mode);
}

int ZR_TOOL_CALL ZRIsFileExists(const char* path) {
  Record("ZRIsFileExists", path);
  return !Tool().failExists && zrtool::IsFile(path) ? 1 : 0;
}

int ZR_TOOL_CALL ZRIsFileOrDirExists(const char* path) {
  Record("ZRIsFileOrDirExists", path);
  return !Tool().failExists && zrtool::IsFileOrDir(path) ? 1 : 0;
}

int ZR_TOOL_CALL ZRMkdir(const char* path) {
  Record("ZRMkdir", path);
  return Tool().failMkdir ? -1 : zrtool::MakeDirectory(path);
}

ZRUtf16Unit* ZR_TOOL_CALL ZRUtf82Unicode(const char* text, int* units) {
  Record("ZRUtf82Unicode", text);
  if (Tool().failUtf82Unicode) {
    if (units) *units = 0;
    return nullptr;
  }
  return zrtool::Utf8ToUtf16Copy(text, units);
}

}  // extern "C"
