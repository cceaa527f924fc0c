// deletable_file.h -- Windows files opened so that they can be deleted while open.
//
// msvcrt's _wfopen and _wopen share an open file for reading and writing but
// not for deleting, and Windows removes no file while such a handle is open.
// The files opened here share all three, so that a console handler can
// remove a temporary file that a thread is still writing: it goes once its
// handles close, at the latest as the process ends. The platform layer and
// the tool library stand-in both open their files through here.
#pragma once

#include <cstdio>
#include <string>

namespace zrvarn::platform {

// Opens path (in the extended-length form) as a binary stdio stream: mode
// "rb", "wb" or "r+b" as fopen takes them, or "wxb" to create a file that
// must not exist yet. Null on failure, with errno set as msvcrt sets it
// (EEXIST, ENOENT, EACCES, ...).
FILE* OpenDeletableFile(const std::wstring& path, const char* mode);

}  // namespace zrvarn::platform
