// result.h -- result codes at the library's boundary.
//
// Inside extraction the archive library's own negative codes (UNZ_*) pass
// through unchanged; at the exports every nonzero result becomes kFailure.
#pragma once

namespace zrvarn {

constexpr int kOk = 0;
constexpr int kFailure = -1;

}  // namespace zrvarn
