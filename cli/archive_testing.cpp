// archive_testing.cpp -- the check's reports as the lines of `zrvarn test`.
#include "archive_testing.h"

#include "archive_password.h"

#include <exception>

#include "src/boundary/archive_extractor.h"
#include "src/extract/entry_check.h"
#include "src/extract/extraction_options.h"
#include "src/text/printable.h"

namespace zrvarn::cli {
namespace {

class PrintingCheck : public EntryCheck {
 public:
  explicit PrintingCheck(std::FILE* out) : out_(out) {}
  void Failed(const std::string& name, EntryFault fault) override {
    ++failed_;
    text::PrintNamed(out_, "", name, ": ");
    std::fputs(FaultText(fault), out_);
    std::fputc('\n', out_);
  }
  void FailedLink(const std::string& name, const std::string& target) override {
    ++failed_;
    text::PrintNamed(out_, "", name, " -> ");
    text::PrintNamed(out_, "", target, ": ");
    std::fputs(FaultText(EntryFault::kUnsafeLink), out_);
    std::fputc('\n', out_);
  }
  uint64_t failed() const { return failed_; }

 private:
  std::FILE* out_;
  uint64_t failed_ = 0;
};

// Holds a reference to the caller's function, not a copy, so that function must outlive the check.
class FirstFailureCheck : public EntryCheck {
 public:
  explicit FirstFailureCheck(const std::function<bool(const std::string&)>& counts) : counts_(counts) {}
  void Failed(const std::string& name, EntryFault fault) override {
    // Set ahead of the filter, because FirstFailingEntry also needs to know of failures that
    // counts_ turns down.
    reported = true;
    // A filled line means the first counted failure is taken; later ones change neither line nor
    // noMemory.
    if (!line.empty() || (counts_ && !counts_(name))) return;
    line = "cannot extract " + text::Printable(name) + ": " + FaultText(fault);
    noMemory = fault == EntryFault::kNoMemory;
  }
  std::string line;
  bool noMemory = false;
  bool reported = false;  // any entry, counted or not

 private:
  const std::function<bool(const std::string&)>& counts_;
};

class CollectingCheck : public EntryCheck {
 public:
  void Failed(const std::string& name, EntryFault fault) override { entries.emplace_back(name, FaultText(fault)); }
  std::vector<std::pair<std::string, std::string>> entries;
};

// The check's walk over the entries that counts says yes to (all, when it
// is not set): the others are passed over as a selection passes them over,
// their spans judged, their paths not claimed, so that a selected entry is
// judged as the extraction of that selection judged it; with junkPaths, as
// an extraction without paths judges them. 0 or -1; may throw.
int CheckSelected(const std::string& path, EntryCheck& check, const std::function<bool(const std::string&)>& counts,
                  bool junkPaths) {
  ExtractionOptions options;
  options.selects = counts;
  options.junkPaths = junkPaths;
  options.makeLinks = true;  // judged as unzip makes them
  options.decryption = CallDecryption();
  return ArchiveExtractor().Walk(path.c_str(), nullptr, &check, &options);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> FailingEntries(const std::string& path,
                                                                const std::function<bool(const std::string&)>& counts,
                                                                bool junkPaths) {
  CollectingCheck check;
  try {
    CheckSelected(path, check, counts, junkPaths);
  } catch (const std::exception&) {
    // What was collected before stands.
  }
  return check.entries;
}

const char* FaultText(EntryFault fault) {
  switch (fault) {
    case EntryFault::kUnsafeName: return "unsafe name";
    case EntryFault::kUnsafeLink: return "unsafe link";
    case EntryFault::kOverlapping: return "overlapping";
    case EntryFault::kConflicting: return "conflicts with an earlier entry";
    case EntryFault::kUnsupportedMethod: return "unsupported method";
    case EntryFault::kEncrypted: return HavePassword() ? "encrypted" : "encrypted: a password is needed (-P PASSWORD)";
    case EntryFault::kWrongPassword: return "incorrect password";
    case EntryFault::kNotAuthentic: return "authentication failed (damaged or altered data)";
    case EntryFault::kBadRecord: return "damaged header";
    case EntryFault::kDamaged: return "damaged data";
    case EntryFault::kCrcMismatch: return "CRC-32 mismatch";
    case EntryFault::kReadFailed: return "read error";
    case EntryFault::kNoMemory: return "out of memory";
  }
  return "failed";
}

TestOutcome TestArchive(const std::string& path, std::FILE* out) {
  PrintingCheck check(out);
  TestOutcome outcome;
  try {
    ExtractionOptions options;
    options.makeLinks = true;  // judged as unzip makes them
    options.decryption = CallDecryption();
    options.totals = &outcome.totals;
    outcome.whole = ArchiveExtractor().Walk(path.c_str(), nullptr, &check, &options) == 0;
  } catch (const std::exception&) {
    outcome.whole = false;  // as the export frame turns an escaping exception into -1
    outcome.totals.known = false;
  }
  outcome.failed = check.failed();
  return outcome;
}

FirstFailure FirstFailingEntry(const std::string& path, const std::function<bool(const std::string&)>& counts,
                               bool junkPaths) {
  FirstFailureCheck check(counts);
  FirstFailure failure;
  try {
    failure.walked = CheckSelected(path, check, counts, junkPaths) == 0;
  } catch (const std::exception&) {
    failure.walked = false;
  }
  failure.line = check.line;
  failure.noMemory = check.noMemory;
  failure.walked = failure.walked || check.reported;
  return failure;
}

}  // namespace zrvarn::cli
