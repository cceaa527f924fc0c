// file_beside.h -- a new file of a fresh name beside a target, which both
// directions write before they move it over the target: packing's archive and
// extraction's replacement of an existing file.
#pragma once

#include <cstdio>
#include <string>

namespace zrvarn {

// Creates a file of a name that no file has yet (".zrvarn-XXXXXXXX.tmp"),
// exclusively, in the directory of target, open for binary writing with
// target's permissions where the platform keeps them; its path goes to
// createdPath. Null on failure.
FILE* CreateFileBeside(const std::string& target, std::string& createdPath);

// Makes a symbolic link holding linkTarget under a fresh name beside target,
// as CreateFileBeside names its file, recorded as a live file until it is
// moved or removed; its path goes to createdPath. False on failure (where
// no links are made, always).
bool MakeLinkBeside(const std::string& target, const std::string& linkTarget, std::string& createdPath);

}  // namespace zrvarn
