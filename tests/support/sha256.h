// sha256.h -- SHA-256 digests (FIPS 180-4) of byte strings, for comparing archives with recorded ones.
#pragma once

#include <string>

namespace zrvarn::test {

// The digest of data as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& data);

}  // namespace zrvarn::test
