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

}  // namespace zrvarn
