// exports.cpp -- the notice export. The working exports stand beside the
// subsystems they call (create/create_exports.cpp, extract/extract_exports.cpp),
// each on the frame of frame.h.
#include "ZR_Varn.h"
#include "src/platform/platform.h"

namespace {

constexpr char kNotice[] =
    "ZR_Varn " ZR_VARN_VERSION " -- EPUB and ZIP packing and ZIP extraction. "
    "Copyright (c) 2026 the ZR_Varn developers.";

}  // namespace

extern "C" {

ZR_VARN_API char* ZR_VARN_CALL GetVarnCopyright(void) { return zrvarn::platform::DuplicateString(kNotice); }

}  // extern "C"
