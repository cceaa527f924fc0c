// zrvarn.cpp -- command-line host of the library: pack a tree into an EPUB or ZIP, extract, list or test a ZIP.
//
// The library's own diagnostic lines go to standard output untouched; the
// tool's words (usage, warnings, the summary) go to standard error, so that
// scripts can read the library's lines alone. `list` and `test` print
// their results (the entries, the failing entries) on standard output.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZR_Varn.h"
#include "archive_extractor.h"
#include "archive_listing.h"
#include "archive_summary.h"
#include "archive_testing.h"
#include "ZR_Tool.h"
#include "command_line.h"
#include "exit_status.h"
#include "failure_cause.h"
#include "interruption.h"
#include "handles.h"
#include "name_pattern.h"
#include "progress.h"
#include "src/text/printable.h"
#include "src/create/tree_packer.h"
#include "src/extract/extraction_options.h"
#include "unzip_command.h"

namespace {

constexpr char kUsage[] =
    "usage: zrvarn [-q] epub SRC_DIR OUT.epub   pack SRC_DIR into an EPUB (mimetype first, stored)\n"
    "       zrvarn [-q] zip SRC_DIR OUT.zip     pack SRC_DIR into a ZIP archive\n"
    "       zrvarn [-q] unzip ARCHIVE [-d DIR] [-n|-o] [--no-times] [--keep-going] [ENTRY|PATTERN ...]\n"
    "                         [-x PATTERN ...]\n"
    "                                           extract the entries of ARCHIVE (all, or those named or\n"
    "                                           matched and not excluded) below DIR, by default the\n"
    "                                           current directory; `unzip ARCHIVE DIR` works too\n"
    "       zrvarn unzip -p ARCHIVE [ENTRY|PATTERN ...] [-x PATTERN ...]\n"
    "                                           the selected entries' data to standard output, in order\n"
    "       zrvarn list [-v|-1] ARCHIVE         list the entries: size, compressed size, method, name;\n"
    "                                           -v adds ratio, CRC-32, time, host, mode, comments;\n"
    "                                           -1 prints the names alone\n"
    "       zrvarn test ARCHIVE                 decode every entry as extraction would, writing nothing\n"
    "       zrvarn --version | -V               print the library's notice\n"
    "       zrvarn --help                       print this text\n"
    "  -q, --quiet  before or after the command: no progress line (shown on a terminal once a call\n"
    "               runs longer than a second) and no summary; -qq: nor the library's lines\n"
    "  -v           unzip: a line for each file and directory written\n"
    "  -n, -k, --keep-existing  unzip: never replace an existing file, pass its entry over\n"
    "  -o           unzip: replace existing files (the default), each only by a whole entry\n"
    "  --no-times   unzip: leave the times of writing and a new file's permissions; by default each\n"
    "               file and directory gets the archive's time and, from Unix hosts, mode (0777 only)\n"
    "  --keep-going unzip: pass over a failing entry (damaged, unsupported, encrypted, CRC-32) and go on\n"
    "  ARCHIVE      - reads it from standard input (spooled to a temporary file, which is removed)\n"
    "  PATTERN      * any run of characters, / included; ? one character; [a-z] [!a-z] one of a set\n"
    "Exit status, by cause: 0 everything whole; 1 some entries failed or were skipped (unsafe,\n"
    "overlapping), or a PATTERN matched nothing; 2 usage; 3 the archive (or SRC_DIR) cannot be read:\n"
    "missing, not a ZIP, truncated; 4 the destination, the target or standard output cannot be\n"
    "written, a full disk included; 5 out of memory.\n";

constexpr char kEpubMediaType[] = "application/epub+zip";

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "zrvarn: %s\n", problem);
  std::fputs(kUsage, stderr);
  return zrvarn::cli::kExitUsage;
}

// The library neither supplies nor checks the mimetype file; a reader does.
// A missing source directory is the failure's own line, not a warning.
void WarnAboutMimetype(const std::string& srcDir) {
  if (ZRIsFileOrDirExists(srcDir.c_str()) == 0 || ZRIsFileExists(srcDir.c_str()) != 0) return;
  const std::string path = srcDir + "/mimetype";
  if (zrvarn::cli::ExistsAsSomethingElse(path)) {
    // A FIFO or a device is not opened here: reading it could wait, or take what the library is to read.
    std::fprintf(stderr, "zrvarn: warning: %s is not a regular file; its content is not checked\n", path.c_str());
    return;
  }
  errno = 0;
  FILE* file = ZRfopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (ZRIsFileOrDirExists(path.c_str()) != 0) {
      std::fprintf(stderr, "zrvarn: warning: %s cannot be read: %s\n", path.c_str(),
                   std::strerror(errno != 0 ? errno : EACCES));
    } else {
      std::fprintf(stderr, "zrvarn: warning: %s is missing; an EPUB needs it as its first entry\n", path.c_str());
    }
    return;
  }
  char content[sizeof kEpubMediaType + 1] = {};
  const size_t n = std::fread(content, 1, sizeof content, file);
  std::fclose(file);
  if (n != std::strlen(kEpubMediaType) || std::memcmp(content, kEpubMediaType, n) != 0) {
    std::fprintf(stderr, "zrvarn: warning: %s does not hold exactly \"%s\"\n", path.c_str(), kEpubMediaType);
  }
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The summary line; after names what else the call did ("; 2 existing files kept").
// shown: how the line names the archive.
void Summarize(const char* verb, const std::string& archive, const std::string& shown,
               const std::string& after = std::string()) {
  zrvarn::cli::ArchiveSummary summary;
  if (!zrvarn::cli::SummarizeArchive(archive, summary)) return;
  std::fprintf(stderr, "zrvarn: %s %s: %s, %llu bytes in files, %llu bytes in the archive%s\n", verb,
               shown.c_str(), Count(summary.entries, "entry", "entries").c_str(),
               static_cast<unsigned long long>(summary.uncompressedBytes),
               static_cast<unsigned long long>(summary.archiveBytes), after.c_str());
}

// The library ignores a thread count it cannot use; the tool says so, once.
void WarnAboutThreads() {
  const char* text = std::getenv("ZR_VARN_THREADS");
  unsigned count = 0;
  if (text != nullptr && !zrvarn::ParseThreadCount(text, count)) {
    std::fprintf(stderr, "zrvarn: warning: ZR_VARN_THREADS=%s is not a number from 1 to 256; it is ignored\n", text);
  }
}

// Prints the cause's line, or otherwise when it has none; its status.
int SayWhy(const zrvarn::cli::Cause& cause, const std::string& otherwise) {
  std::fprintf(stderr, "zrvarn: %s\n", cause.line.empty() ? otherwise.c_str() : cause.line.c_str());
  return cause.status;
}

// The directory that holds path: up to its last separator, "." when it has none.
std::string DirectoryOf(const std::string& path) {
  const size_t cut = path.find_last_of(zrvarn::cli::kBackslashSeparates ? "/\\" : "/");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
}

// The size and time of the file at path, to tell afterwards whether a call wrote over it.
using FileStamp = std::pair<std::uintmax_t, std::filesystem::file_time_type>;
FileStamp Stamp(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::u8path(path);
  return {std::filesystem::file_size(file, error), std::filesystem::last_write_time(file, error)};
}

// After the results of `list` or `test`: true when everything printed on
// standard output reached it, else false after saying so.
bool StandardOutputWritten() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "zrvarn: cannot write to standard output: %s\n", std::strerror(error != 0 ? error : EIO));
  return false;
}

// `zrvarn list`: a heading, one line per entry in central-directory order,
// and the totals; sizes right-aligned in columns of 12 that widen for larger
// numbers, names escaped as in the library's lines.
// The ways `zrvarn list` prints an entry.
enum class ListingForm { kTable, kDetailed, kNamesOnly };

// The saving of compressed against size, as "61.5%"; "0.0%" for an empty entry.
std::string Ratio(uint64_t size, uint64_t compressed) {
  char text[16];
  const double saved = size == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(compressed) / static_cast<double>(size));
  std::snprintf(text, sizeof text, "%.1f%%", saved);
  return text;
}

// A time as local "YYYY-MM-DD HH:MM:SS", "-" when unknown.
std::string LocalTime(const std::optional<int64_t>& seconds) {
  if (!seconds) return "-";
  const std::time_t time = static_cast<std::time_t>(*seconds);
  const std::tm* local = std::localtime(&time);
  char text[32];
  if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local) == 0) return "-";
  return text;
}

// `zrvarn list -v`: the table with the ratio, CRC-32, time, host and mode of
// each entry, its comment on a line of its own, and the archive's comment.
void PrintDetailed(const std::vector<zrvarn::cli::ListedEntry>& entries, const std::string& archive) {
  uint64_t size = 0, compressed = 0;
  std::printf("%12s %12s %6s  %-10s %-8s  %-19s  %-8s %-4s  %s\n", "size", "compressed", "ratio", "method", "crc-32",
              "modified", "host", "mode", "name");
  for (const zrvarn::cli::ListedEntry& entry : entries) {
    char mode[8] = "-";
    if (entry.mode) std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(*entry.mode));
    std::printf("%12llu %12llu %6s  %-10s %08x  %-19s  %-8s %-4s  ", static_cast<unsigned long long>(entry.uncompressedSize),
                static_cast<unsigned long long>(entry.compressedSize),
                Ratio(entry.uncompressedSize, entry.compressedSize).c_str(), zrvarn::cli::MethodName(entry.method).c_str(),
                static_cast<unsigned>(entry.crc), LocalTime(entry.modified).c_str(),
                zrvarn::cli::HostName(entry.versionMadeBy).c_str(), mode);
    zrvarn::text::PrintNamed(stdout, "", entry.name, "\n");
    if (!entry.comment.empty()) zrvarn::text::PrintNamed(stdout, "    comment: ", entry.comment, "\n");
    size += entry.uncompressedSize;
    compressed += entry.compressedSize;
  }
  std::printf("%12llu %12llu %6s  %s\n", static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(compressed), Ratio(size, compressed).c_str(),
              Count(entries.size(), "entry", "entries").c_str());
  const std::string comment = zrvarn::cli::ArchiveComment(archive);
  if (!comment.empty()) zrvarn::text::PrintNamed(stdout, "archive comment: ", comment, "\n");
}

int List(const std::string& archive, const std::string& shown, ListingForm form) {
  std::vector<zrvarn::cli::ListedEntry> entries;
  // Only a regular file is read: a FIFO would wait for a writer.
  if (ZRIsFileExists(archive.c_str()) == 0 || !zrvarn::cli::ListArchive(archive, entries)) {
    std::fflush(stdout);
    // What cannot be listed cannot be read, whatever the check would say of its entries.
    SayWhy(zrvarn::cli::WhyListingFailed(archive, shown), "cannot read " + shown + " as a ZIP archive");
    return zrvarn::cli::kExitUnreadable;
  }
  if (form == ListingForm::kNamesOnly) {
    for (const zrvarn::cli::ListedEntry& entry : entries) zrvarn::text::PrintNamed(stdout, "", entry.name, "\n");
    return StandardOutputWritten() ? zrvarn::cli::kExitWhole : zrvarn::cli::kExitCannotWrite;
  }
  if (form == ListingForm::kDetailed) {
    PrintDetailed(entries, archive);
    return StandardOutputWritten() ? zrvarn::cli::kExitWhole : zrvarn::cli::kExitCannotWrite;
  }
  uint64_t size = 0, compressed = 0;
  std::printf("%12s %12s  %-10s %s\n", "size", "compressed", "method", "name");
  for (const zrvarn::cli::ListedEntry& entry : entries) {
    std::printf("%12llu %12llu  %-10s ", static_cast<unsigned long long>(entry.uncompressedSize),
                static_cast<unsigned long long>(entry.compressedSize), zrvarn::cli::MethodName(entry.method).c_str());
    zrvarn::text::PrintNamed(stdout, "", entry.name, "\n");
    size += entry.uncompressedSize;
    compressed += entry.compressedSize;
  }
  std::printf("%12llu %12llu  %s\n", static_cast<unsigned long long>(size), static_cast<unsigned long long>(compressed),
              Count(entries.size(), "entry", "entries").c_str());
  return StandardOutputWritten() ? zrvarn::cli::kExitWhole : zrvarn::cli::kExitCannotWrite;
}

// `zrvarn test`: the failing entries' lines on standard output, the verdict on standard error.
int Test(const std::string& archive, const std::string& shown, bool quiet) {
  WarnAboutThreads();
  const zrvarn::cli::TestOutcome outcome = zrvarn::cli::TestArchive(archive, stdout);
  if (!StandardOutputWritten()) return zrvarn::cli::kExitCannotWrite;
  if (outcome.whole && quiet) return zrvarn::cli::kExitWhole;
  if (outcome.whole) {
    zrvarn::cli::ArchiveSummary summary;
    if (zrvarn::cli::SummarizeArchive(archive, summary)) {
      std::fprintf(stderr, "zrvarn: tested %s: %s, %llu bytes in files, all whole\n", shown.c_str(),
                   Count(summary.entries, "entry", "entries").c_str(),
                   static_cast<unsigned long long>(summary.uncompressedBytes));
    } else {
      std::fprintf(stderr, "zrvarn: tested %s: no entries\n", shown.c_str());
    }
    return 0;
  }
  if (outcome.failed > 0) {
    std::fprintf(stderr, "zrvarn: tested %s: %s not whole\n", shown.c_str(),
                 Count(outcome.failed, "entry is", "entries are").c_str());
    return zrvarn::cli::kExitEntriesFailed;
  }
  // A check writes nothing: no cause it can see lies on disk.
  const int status = SayWhy(zrvarn::cli::WhyExtractionFailed(archive, shown), "testing " + shown + " failed");
  return status == zrvarn::cli::kExitCannotWrite ? zrvarn::cli::kExitUnreadable : status;
}

// The progress line of one call, when wanted (standard error is a terminal,
// no --quiet). While it can be shown, standard output (when a terminal too) is
// held in a large buffer, so that the library's lines come out after the
// line is wiped rather than through it.
std::unique_ptr<zrvarn::cli::ProgressLine> StartProgress(bool wanted, zrvarn::cli::ProgressLine::Measure total,
                                                         zrvarn::cli::ProgressLine::Measure measure) {
  if (!wanted) return nullptr;
  if (zrvarn::cli::StandardOutputIsTerminal()) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
  return std::make_unique<zrvarn::cli::ProgressLine>(true, total, std::move(measure));
}

// The entries that a selection picks and their bytes, from the listing; all
// of them without a selection.
zrvarn::cli::ArchiveSummary SelectedTotals(const zrvarn::cli::UnzipRequest& request) {
  zrvarn::cli::ArchiveSummary totals;
  std::vector<zrvarn::cli::ListedEntry> entries;
  if (!zrvarn::cli::ListArchive(request.archive, entries)) return totals;
  zrvarn::cli::EntrySelection selection(request.included, request.excluded);
  for (const zrvarn::cli::ListedEntry& entry : entries) {
    if (!selection.Selects(entry.name)) continue;
    ++totals.entries;
    totals.uncompressedBytes += entry.uncompressedSize;
  }
  return totals;
}

// Runs the library's extraction walk with options, as the export runs it
// without: 0 or -1, nothing thrown.
int ExtractWith(const std::string& archive, const std::string& destination, const zrvarn::ExtractionOptions& options) {
  try {
    return zrvarn::ArchiveExtractor().Walk(archive.c_str(), destination.c_str(), nullptr, &options) == 0 ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// After a walk that went on past failing entries: one line for each, its
// reason the check's (or "not written", for a cause on disk, which the
// library's line names), then the count. The status: kExitCannotWrite when
// an entry was not written, else kExitNoMemory or kExitEntriesFailed.
int SayWhichFailed(const std::string& archive, const std::string& shown, const std::vector<std::string>& failed) {
  const std::vector<std::pair<std::string, std::string>> faults = zrvarn::cli::FailingEntries(archive);
  int status = zrvarn::cli::kExitEntriesFailed;
  for (const std::string& name : failed) {
    std::string reason = "not written";
    for (const auto& fault : faults) {
      if (fault.first == name) {
        reason = fault.second;
        break;
      }
    }
    zrvarn::text::PrintNamed(stderr, "zrvarn: cannot extract ", name, (": " + reason + "\n").c_str());
    if (reason == "not written") status = zrvarn::cli::kExitCannotWrite;
    if (reason == "out of memory" && status != zrvarn::cli::kExitCannotWrite) status = zrvarn::cli::kExitNoMemory;
  }
  std::fprintf(stderr, "zrvarn: extracted %s: %s\n", shown.c_str(),
               Count(failed.size(), "entry failed", "entries failed").c_str());
  return status;
}

// Names the patterns that matched no entry; true when there were none.
bool EveryPatternMatched(const zrvarn::cli::EntrySelection& selection) {
  const std::vector<std::string> unmatched = selection.Unmatched();
  for (const std::string& pattern : unmatched) {
    zrvarn::text::PrintNamed(stderr, "zrvarn: no entry matches ", pattern, "\n");
  }
  return unmatched.empty();
}

// The cause of a failed unzip, among the entries it selected; its status.
int SayWhyExtractionFailed(const zrvarn::cli::UnzipRequest& request) {
  zrvarn::cli::EntrySelection selection(request.included, request.excluded);
  std::function<bool(const std::string&)> counts;
  if (!selection.empty()) counts = [&selection](const std::string& name) { return selection.Selects(zrvarn::cli::WithSlashes(name)); };
  return SayWhy(zrvarn::cli::WhyExtractionFailed(request.archive, request.shown, counts),
                "extracting " + request.shown + " failed");
}

int MatchedStatus(bool matched) { return matched ? zrvarn::cli::kExitWhole : zrvarn::cli::kExitEntriesFailed; }

// `zrvarn unzip -p`: the selected entries' data on standard output, the
// library's lines and the tool's words on standard error.
int UnzipToStandardOutput(const zrvarn::cli::UnzipRequest& request, bool silent) {
  zrvarn::cli::EntrySelection selection(request.included, request.excluded);
  zrvarn::ExtractionOptions options;
  if (!selection.empty()) options.selects = [&selection](const std::string& name) { return selection.Selects(zrvarn::cli::WithSlashes(name)); };
  zrvarn::UniqueFile data(zrvarn::cli::DataStreamFromStandardOutput());
  if (!data) {
    std::fprintf(stderr, "zrvarn: cannot write to standard output: %s\n", std::strerror(errno != 0 ? errno : EBADF));
    return zrvarn::cli::kExitCannotWrite;
  }
  options.dataOut = data.get();
  if (silent) zrvarn::cli::SilenceStandardOutput();  // the library's lines, which now go to standard error
  const int result = ExtractWith(request.archive, std::string(), options);
  errno = 0;
  const bool flushed = std::fflush(data.get()) == 0;
  const int error = errno;
  const bool written = flushed && !std::ferror(data.get());
  std::fflush(stdout);
  if (!written) {
    std::fprintf(stderr, "zrvarn: cannot write to standard output: %s\n", std::strerror(error != 0 ? error : EIO));
    return zrvarn::cli::kExitCannotWrite;
  }
  if (result != 0) return SayWhyExtractionFailed(request);
  return MatchedStatus(EveryPatternMatched(selection));
}

// Runs command on the archive named by operand: "-" is standard input,
// spooled to a temporary file for the command's length and named
// "standard input" in the lines.
int WithArchive(const std::string& operand, const std::function<int(const std::string&, const std::string&)>& command) {
  if (operand != "-") return command(operand, operand);
  std::string error;
  const std::unique_ptr<zrvarn::cli::SpooledInput> input = zrvarn::cli::SpooledInput::FromStandardInput(error);
  if (!input) {
    std::fprintf(stderr, "zrvarn: %s\n", error.c_str());
    return zrvarn::cli::kExitUnreadable;
  }
  return command(input->path(), "standard input");
}

// `zrvarn unzip`: the selected entries below the destination.
// quiet: 1 leaves out the summary, 2 the library's lines too.
int Unzip(const zrvarn::cli::UnzipRequest& request, bool progress, int quiet) {
  WarnAboutThreads();
  if (request.toStandardOutput) return UnzipToStandardOutput(request, quiet >= 2);
  // A file where the destination should be would fail every entry, one line each.
  const std::string destination = request.destination.substr(0, request.destination.size() - 1);
  if (!destination.empty() && ZRIsFileExists(destination.c_str()) != 0) {
    std::fprintf(stderr, "zrvarn: the destination %s is a file, not a directory\n", destination.c_str());
    return zrvarn::cli::kExitCannotWrite;
  }
  if (quiet >= 2) zrvarn::cli::SilenceStandardOutput();
  const std::string& source = request.archive;
  // The bytes done are those below the destination, the current directory when none is given.
  const std::string measured = request.destination.empty() ? std::string(".") : request.destination;
  const bool selecting = !request.included.empty() || !request.excluded.empty();
  const uint64_t before = progress ? zrvarn::cli::TreeBytes(measured) : 0;
  std::unique_ptr<zrvarn::cli::ProgressLine> line = StartProgress(
      progress,
      [request, selecting] {
        if (selecting) return SelectedTotals(request).uncompressedBytes;
        // The central directory's sizes, Zip64 ones included, in one pass.
        zrvarn::cli::ArchiveSummary summary;
        return zrvarn::cli::SummarizeArchive(request.archive, summary) ? summary.uncompressedBytes : 0;
      },
      [measured, before] {
        const uint64_t now = zrvarn::cli::TreeBytes(measured);
        return now > before ? now - before : 0;
      });
  zrvarn::cli::EntrySelection selection(request.included, request.excluded);
  zrvarn::ExtractionOptions options;
  if (selecting) options.selects = [&selection](const std::string& name) { return selection.Selects(zrvarn::cli::WithSlashes(name)); };
  uint64_t kept = 0;
  options.keepExisting = request.keepExisting;
  options.restoreTimesAndModes = request.restoreTimesAndModes;
  std::vector<std::string> failed;
  options.keepGoing = request.keepGoing;
  if (request.verbose) {
    options.wrote = [](const std::string& path) { zrvarn::text::PrintNamed(stderr, "zrvarn: wrote ", path, "\n"); };
  }
  if (request.keepGoing) options.entryFailed = [&failed](const std::string& name) { failed.push_back(name); };
  options.keptExisting = [&kept](const std::string&) { ++kept; };
  const int result = ExtractWith(source, request.destination, options);
  if (line) line->Finish();
  std::fflush(stdout);
  if (result != 0 && !failed.empty()) return SayWhichFailed(source, request.shown, failed);
  if (result != 0) return SayWhyExtractionFailed(request);
  const bool matched = EveryPatternMatched(selection);
  if (quiet) return MatchedStatus(matched);
  const std::string keptText = kept == 0 ? std::string() : "; " + Count(kept, "existing file", "existing files") + " kept";
  if (!selecting) {
    Summarize("extracted", source, request.shown, keptText);
  } else {
    const zrvarn::cli::ArchiveSummary totals = SelectedTotals(request);
    std::fprintf(stderr, "zrvarn: extracted %s: %s, %llu bytes in files%s\n", request.shown.c_str(),
                 Count(totals.entries, "entry", "entries").c_str(),
                 static_cast<unsigned long long>(totals.uncompressedBytes), keptText.c_str());
  }
  return MatchedStatus(matched);
}

int Run(std::vector<std::string> args) {
  // -q anywhere before "--": once, no progress line and no summary; twice
  // (-qq, or -q -q), the library's lines too.
  int quiet = 0;
  for (auto arg = args.begin(); arg != args.end() && *arg != "--";) {
    const int level = (*arg == "-q" || *arg == "--quiet") ? 1 : *arg == "-qq" ? 2 : 0;
    if (level == 0) {
      ++arg;
      continue;
    }
    quiet += level;
    arg = args.erase(arg);
  }
  const bool progress = quiet == 0 && zrvarn::cli::StandardErrorIsTerminal();
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    char* notice = GetVarnCopyright();
    if (notice == nullptr) return zrvarn::cli::kExitNoMemory;  // the copy is the notice's only failure
    std::puts(notice);
    std::free(notice);
    return 0;
  }
  if (args.empty()) return Usage(nullptr);
  const std::string& command = args[0];
  if (command == "list" || command == "test") {
    ListingForm form = ListingForm::kTable;
    std::vector<std::string> operands;
    bool options = true;
    for (size_t i = 1; i < args.size(); ++i) {
      if (options && args[i] == "--") {
        options = false;
      } else if (options && command == "list" && (args[i] == "-v" || args[i] == "--verbose")) {
        form = ListingForm::kDetailed;
      } else if (options && command == "list" && args[i] == "-1") {
        form = ListingForm::kNamesOnly;
      } else if (options && args[i].size() > 1 && args[i][0] == '-') {
        return Usage(("unknown option \"" + args[i] + "\" for \"" + command + "\"").c_str());
      } else {
        operands.push_back(args[i]);
      }
    }
    if (operands.size() != 1) return Usage(("\"" + command + "\" takes one archive").c_str());
    return WithArchive(operands[0], [&command, quiet, form](const std::string& archive, const std::string& shown) {
      return command == "list" ? List(archive, shown, form) : Test(archive, shown, quiet > 0);
    });
  }
  if (command == "unzip") {
    zrvarn::cli::UnzipRequest request;
    const std::string problem = zrvarn::cli::ParseUnzipCommand(
        std::vector<std::string>(args.begin() + 1, args.end()), zrvarn::cli::kBackslashSeparates, request);
    if (!problem.empty()) return Usage(problem.c_str());
    for (std::string& pattern : request.included) pattern = zrvarn::cli::WithSlashes(pattern);
    for (std::string& pattern : request.excluded) pattern = zrvarn::cli::WithSlashes(pattern);
    return WithArchive(request.archive, [&request, progress, quiet](const std::string& archive, const std::string& shown) {
      request.archive = archive;
      request.shown = shown;
      return Unzip(request, progress, quiet);
    });
  }
  if (command != "epub" && command != "zip") {
    return Usage(("unknown command \"" + command + "\"").c_str());
  }
  if (args.size() != 3) return Usage(("\"" + command + "\" takes two arguments").c_str());

  const bool epub = command == "epub";
  WarnAboutThreads();
  if (quiet >= 2) zrvarn::cli::SilenceStandardOutput();
  if (epub) WarnAboutMimetype(args[1]);
  zrvarn::cli::TargetBefore before =
      ZRIsFileExists(args[2].c_str()) != 0 ? zrvarn::cli::TargetBefore::kFile : zrvarn::cli::TargetBefore::kNothing;
  const FileStamp stampBefore = Stamp(args[2]);
  const std::string& source = args[1];
  const std::string targetDirectory = DirectoryOf(args[2]);
  const std::vector<std::string> earlier =
      progress ? zrvarn::cli::TemporaryArchives(targetDirectory) : std::vector<std::string>();
  std::unique_ptr<zrvarn::cli::ProgressLine> line = StartProgress(
      progress, [source] { return zrvarn::cli::TreeBytes(source); },
      [targetDirectory, earlier] { return zrvarn::cli::NewTemporaryArchiveBytes(targetDirectory, earlier); });
  const int result = epub ? ZR_CreateEpubFromDir(args[1].c_str(), args[2].c_str())
                          : ZR_CreateZipFromDir(args[1].c_str(), args[2].c_str());
  if (line) line->Finish();
  std::fflush(stdout);
  // A target written in place, for want of room beside it, is not left as it was.
  if (result != 0 && Stamp(args[2]) != stampBefore) before = zrvarn::cli::TargetBefore::kNothing;
  if (result != 0) {
    return SayWhy(zrvarn::cli::WhyPackingFailed(args[1], args[2], epub, before),
                  "packing " + args[1] + " into " + args[2] + " failed");
  }
  if (quiet == 0) Summarize("wrote", args[2], args[2]);
  return zrvarn::cli::kExitWhole;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  if (!zrvarn::cli::Utf8Arguments(argc, argv, args)) {
    std::fputs("zrvarn: cannot read the command line\n", stderr);
    return zrvarn::cli::kExitUsage;
  }
  zrvarn::cli::HoldClosedStandardStreams();
  zrvarn::cli::TuneProcess();
  zrvarn::cli::RemoveTemporaryFilesWhenInterrupted();
  return Run(args);
}
