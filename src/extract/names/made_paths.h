// made_paths.h -- the files and directories that one extraction call has made.
//
// Files: when the destination was missing or empty as the call began, no
// output path is looked at before it is written, as none can hold a file
// older than the call. A later entry of a name that an earlier entry of the
// same call wrote must still get the replacement (replacement_file.h), or a
// failing duplicate would destroy the good file before it. So every file
// written in place is recorded, by its name below the destination, and a name
// that may lead to a recorded file is looked up like any path of a
// destination that held files. Names are compared with ASCII letters folded
// and '/' and '\' alike; a name that the file system might take for another
// spelling (an empty or "." part, a part ending in a dot or blank, a '~'
// as in Windows short names, a byte outside ASCII, whose case folding is the
// file system's own) is always looked up, and so is every name once a file of
// such a name was recorded: costlier, never wrong.
//
// Directories: a directory that the tool library reported as there, made or
// found, by this call is not made again; deep trees otherwise cost one call
// per level for every entry below them.
//
// Memory: each recorded name and directory costs its length and a few dozen
// bytes, for the length of the call.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace zrvarn {

// False for a name that the file system might resolve like another spelling
// of it, as above.
bool IsPlainName(std::string_view name);
// The key under which names are compared: ASCII letters folded, '\\' as '/'.
std::string PathKey(std::string_view name);

class MadePaths {
 public:
  // True when name (an output path less the destination prefix) may lead to
  // a file that RecordFile recorded.
  bool MayLeadToFile(std::string_view name) const;
  void RecordFile(std::string_view name);

  // True when RecordDirectory recorded path (a trailing '/' or '\' aside).
  bool HasDirectory(std::string_view path) const;
  void RecordDirectory(std::string_view path);

 private:
  std::unordered_set<std::string> files_;
  bool unplainFileRecorded_ = false;
  std::unordered_set<std::string> directories_;
};

}  // namespace zrvarn
