// faulty_tool.h -- a double of the tool library whose streams fail on request.
//
// Linked in place of ZR_Tool. It behaves as the real stand-in, except that
// ZRfopen of a path ending in the armed rule's suffix hands out a stream that
// passes everything to the real file but fails as told: reads that touch a
// "bad" byte range, writes that would pass a "disk full" offset, or closing.
// Reading and writing fail as a device does: a short count, the stream's error
// indicator set, errno EIO or ENOSPC.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zrvarn::test {

struct StreamFault {
  std::string pathSuffix;             // which ZRfopen calls it applies to
  int64_t badFrom = -1;               // reads touching [badFrom, badTo) fail
  int64_t badTo = -1;
  int64_t fullAt = -1;                // writes past this offset fail (nothing beyond it is written)
  bool closeFails = false;            // fclose reports failure, after closing the real file
};

// Arms a fault for the following ZRfopen calls; one at a time. change, when
// given, is called once, on the writing thread, before the first write of
// the next faulty stream reaches the file.
void ArmStreamFault(const StreamFault& fault, std::function<void()> change = nullptr);
void DisarmStreamFault();
// How many streams the armed rule has handed out.
int FaultyStreamsOpened();

}  // namespace zrvarn::test
