// extraction_context.h -- what one extraction call carries from entry to entry.
#pragma once

#include "entry_spans.h"

namespace zrvarn {

struct ExtractionContext {
  // The archive bytes of the entries accepted so far, and where the central
  // directory begins.
  entry_spans::Ledger spans;
  // False when the destination's directory was missing or empty when the call
  // began: then every file below it is the call's own, and none is looked for
  // before it is written.
  bool destinationMayHoldFiles = true;
};

}  // namespace zrvarn
