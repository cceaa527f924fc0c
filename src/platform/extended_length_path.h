// extended_length_path.h -- Windows paths in the extended-length form, which the system takes past 260 units.
//
// Without it, the wide file functions of a process that has not declared
// itself long-path aware (a setting of the host's executable, which a DLL
// cannot make) refuse paths of MAX_PATH units and more. The platform layer
// and the tool library stand-in both pass every path through here.
#pragma once

#include <string>

namespace zrvarn::platform {

// path as "\\?\" followed by its absolute form ("\\?\C:\dir\file"), or
// "\\?\UNC\server\share\..." for a network path. The absolute form comes
// from GetFullPathNameW: '/' becomes '\', "." and ".." parts are resolved
// (the extended-length form would take them literally), and trailing dots
// and blanks go as Windows drops them. Paths already in the extended-length
// or the device form ("\\.\", as "NUL" resolves to) are returned unchanged.
// Empty for an empty path or when no absolute form can be had.
std::wstring ExtendedLengthPath(const std::wstring& path);

}  // namespace zrvarn::platform
