// recording_tool.h -- a double of the tool library that counts calls and fails on request.
//
// Linked in place of ZR_Tool; each function does what the real stand-in does
// unless told to fail, and records its calls.
#pragma once

#include <string>
#include <vector>

namespace zrvarn::test {

struct ToolCall {
  std::string function;  // "ZRfopen", "ZRIsFileExists", ...
  std::string path;      // "(null)" for a null path
  std::string mode;      // ZRfopen only
};

struct RecordingTool {
  std::vector<ToolCall> calls;
  bool failOpen = false;             // ZRfopen returns null
  bool failOpenForWrite = false;     // ZRfopen returns null for "wb" and "r+b"
  bool failUtf82Unicode = false;     // ZRUtf82Unicode returns null
  bool failExists = false;           // ZRIsFileExists / ZRIsFileOrDirExists report nothing
  bool failMkdir = false;            // ZRMkdir makes nothing

  // The calls of one function.
  std::vector<ToolCall> CallsOf(const std::string& function) const;
};

// The double's state; Reset() before each test.
RecordingTool& Tool();
void ResetTool();

}  // namespace zrvarn::test
