// zrvarn.cpp -- command-line host of the library: pack a tree into an EPUB or ZIP, extract, list or test a ZIP.
//
// The library's own diagnostic lines go to standard output untouched; the
// tool's words (usage, warnings, the summary) go to standard error, so that
// scripts can read the library's lines alone. `list` and `test` print
// their results (the entries, the failing entries) on standard output.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZR_Varn.h"
#include "src/boundary/archive_extractor.h"
#include "archive_listing.h"
#include "archive_password.h"
#include "archive_summary.h"
#include "archive_testing.h"
#include "ZR_Tool.h"
#include "command_line.h"
#include "exit_status.h"
#include "failure_cause.h"
#include "interruption.h"
#include "src/common/handles.h"
#include "name_pattern.h"
#include "src/common/ordered_pipeline.h"
#include "progress.h"
#include "src/text/printable.h"
#include "src/extract/extraction_options.h"
#include "unzip_command.h"

namespace {

constexpr char kUsage[] =
    "usage: zrvarn [-q] epub SRC_DIR OUT.epub   pack SRC_DIR into an EPUB (mimetype first, stored)\n"
    "       zrvarn [-q] zip SRC_DIR OUT.zip     pack SRC_DIR into a ZIP archive\n"
    "       zrvarn [-q] unzip [-n|-o|-u|-f] [-j] [-C] [--no-times] [--keep-going] [--show-written]\n"
    "                         [-P PASSWORD] [-d DIR] ARCHIVE [ENTRY|PATTERN ...] [-x PATTERN ...]\n"
    "                                           extract the entries of ARCHIVE (all, or those named or\n"
    "                                           matched and not excluded) below DIR, by default the\n"
    "                                           current directory; as in unzip, every operand after\n"
    "                                           ARCHIVE is an entry or a pattern\n"
    "       zrvarn unzip -p [-P PASSWORD] ARCHIVE [ENTRY|PATTERN ...] [-x PATTERN ...]\n"
    "                                           the selected entries' data to standard output, in order\n"
    "       zrvarn unzip -l|-v|-Z1 ARCHIVE [ENTRY|PATTERN ...] [-x PATTERN ...]\n"
    "                                           list the selected entries as unzip -l, unzip -v (size,\n"
    "                                           method, ratio, CRC-32) and unzip -Z1 (names alone) do\n"
    "       zrvarn unzip -t [-P PASSWORD] ARCHIVE\n"
    "                                           test every entry, as `zrvarn test`\n"
    "       zrvarn list [-v|-1] ARCHIVE         list the entries: size, compressed size, method, name;\n"
    "                                           -v adds ratio, CRC-32, time, host, mode, comments;\n"
    "                                           -1 prints the names alone\n"
    "       zrvarn test [-P PASSWORD] ARCHIVE   decode every entry as extraction would, writing nothing\n"
    "       zrvarn --version | -V               print the library's notice\n"
    "       zrvarn --help                       print this text\n"
    "  -q, --quiet  before or after the command: no progress line (shown on a terminal once a call\n"
    "               runs longer than a second) and no summary; -qq: nor the library's lines\n"
    "  -n, -k, --keep-existing  unzip: never replace an existing file, pass its entry over\n"
    "  -o           unzip: replace existing files (the default), each only by a whole entry\n"
    "  -u           unzip: replace an existing file only by a newer entry; missing files are made\n"
    "  -f           unzip: only replace existing files by newer entries; nothing new is made\n"
    "  -j           unzip: each file directly in DIR under the last part of its name; no directories\n"
    "  -C           unzip: ENTRY, PATTERN and -x patterns match without ASCII case\n"
    "  --no-times   unzip: leave the times of writing and a new file's permissions; by default each\n"
    "               file and directory gets the archive's time and, from Unix hosts, mode (0777 only)\n"
    "  --keep-going unzip: pass over a failing entry (damaged, unsupported, encrypted, CRC-32) and go on\n"
    "  --show-written  unzip: a line for each file and directory written (-v lists, as unzip's)\n"
    "  -P PASSWORD  unzip, test: the password of encrypted entries (ZipCrypto, WinZip AES); without\n"
    "               it, asked for with no echo when standard input is a terminal. A wrong one skips\n"
    "               the entry (status 1), keeping an existing file\n"
    "  unzip's letters may be joined: -oq, -qq, -jC; -d DIR and -x end a group\n"
    "  ARCHIVE      - reads it from standard input (spooled to a temporary file, which is removed)\n"
    "  PATTERN      * any run of characters, / included; ? one character; [a-z] [!a-z] one of a set\n"
    "Exit status, by cause: 0 everything whole; 1 some entries failed or were skipped (unsafe,\n"
    "overlapping, conflicting: a file where an earlier entry put a directory, or the reverse), or an\n"
    "ENTRY or PATTERN matched nothing; 2 usage; 3 the archive (or SRC_DIR) cannot be read: missing,\n"
    "not a ZIP, truncated; 4 the destination, the target or standard output cannot be written, a full\n"
    "disk included; 5 out of memory.\n";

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

// The summary of archive: what the call's walk read of it (walked), when
// known, else its records read again. False when they cannot be read.
bool SummaryOf(const std::string& archive, const zrvarn::ExtractionOptions::Totals* walked,
               zrvarn::cli::ArchiveSummary& summary) {
  if (walked == nullptr || !walked->known) return zrvarn::cli::SummarizeArchive(archive, summary);
  summary = {walked->entries, walked->uncompressedBytes, walked->archiveBytes};
  return true;
}

// The summary line; after names what else the call did ("; 2 existing files kept").
// shown: how the line names the archive; walked as for SummaryOf.
void Summarize(const char* verb, const std::string& archive, const std::string& shown,
               const std::string& after = std::string(), const zrvarn::ExtractionOptions::Totals* walked = nullptr) {
  zrvarn::cli::ArchiveSummary summary;
  if (!SummaryOf(archive, walked, summary)) return;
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

// The ways `zrvarn list` prints an entry.
enum class ListingForm { kTable, kDetailed, kNamesOnly };

// The saving of compressed against size, as "61.5%"; "0.0%" for an empty entry.
std::string Ratio(uint64_t size, uint64_t compressed) {
  char text[16];
  const double saved = size == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(compressed) / static_cast<double>(size));
  std::snprintf(text, sizeof text, "%.1f%%", saved);
  return text;
}

// A time as local "YYYY-MM-DD HH:MM:SS" (or as format gives it), unknown
// when there is none.
std::string LocalTime(const std::optional<int64_t>& seconds, const char* format = "%Y-%m-%d %H:%M:%S",
                      const char* unknown = "-") {
  if (!seconds) return unknown;
  const std::time_t time = static_cast<std::time_t>(*seconds);
  const std::tm* local = std::localtime(&time);
  char text[32];
  if (local == nullptr || std::strftime(text, sizeof text, format, local) == 0) return unknown;
  return text;
}

// `zrvarn list -v`: the table with the ratio, CRC-32, time, host and mode of
// each entry, its comment on a line of its own, and the archive's comment.
void PrintDetailed(const std::vector<zrvarn::cli::ListedEntry>& entries, const std::string& comment) {
  uint64_t size = 0, compressed = 0;
  std::printf("%12s %12s %6s  %-10s %-8s  %-19s  %-8s %-4s  %s\n", "size", "compressed", "ratio", "method", "crc-32",
              "modified", "host", "mode", "name");
  for (const zrvarn::cli::ListedEntry& entry : entries) {
    char mode[8] = "-";
    if (entry.mode) std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(*entry.mode));
    if (entry.link) std::snprintf(mode, sizeof mode, "link");  // its permission bits mean nothing
    std::printf("%12llu %12llu %6s  %-10s %08x  %-19s  %-8s %-4s  ", static_cast<unsigned long long>(entry.uncompressedSize),
                static_cast<unsigned long long>(entry.compressedSize),
                Ratio(entry.uncompressedSize, entry.compressedSize).c_str(), zrvarn::cli::MethodText(entry).c_str(),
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
  if (!comment.empty()) zrvarn::text::PrintNamed(stdout, "archive comment: ", comment, "\n");
}

// `zrvarn list`: a heading, one line per entry in central-directory order,
// and the totals (or the names alone, with -1); sizes right-aligned in
// columns of 12 that widen for larger numbers, names escaped as in the
// library's lines.
int List(const std::string& archive, const std::string& shown, ListingForm form) {
  std::vector<zrvarn::cli::ListedEntry> entries;
  std::string comment;
  // Only a regular file is read: a FIFO would wait for a writer.
  if (ZRIsFileExists(archive.c_str()) == 0 || !zrvarn::cli::ListArchive(archive, entries, &comment)) {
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
    PrintDetailed(entries, comment);
    return StandardOutputWritten() ? zrvarn::cli::kExitWhole : zrvarn::cli::kExitCannotWrite;
  }
  uint64_t size = 0, compressed = 0;
  std::printf("%12s %12s  %-10s %s\n", "size", "compressed", "method", "name");
  for (const zrvarn::cli::ListedEntry& entry : entries) {
    std::printf("%12llu %12llu  %-10s ", static_cast<unsigned long long>(entry.uncompressedSize),
                static_cast<unsigned long long>(entry.compressedSize), zrvarn::cli::MethodText(entry).c_str());
    zrvarn::text::PrintNamed(stdout, "", entry.name, "\n");
    size += entry.uncompressedSize;
    compressed += entry.compressedSize;
  }
  std::printf("%12llu %12llu  %s\n", static_cast<unsigned long long>(size), static_cast<unsigned long long>(compressed),
              Count(entries.size(), "entry", "entries").c_str());
  return StandardOutputWritten() ? zrvarn::cli::kExitWhole : zrvarn::cli::kExitCannotWrite;
}

// The entries that request selects, its patterns matched as -C asks.
zrvarn::cli::EntrySelection Selection(const zrvarn::cli::UnzipRequest& request) {
  return zrvarn::cli::EntrySelection(request.included, request.excluded, request.ignoreCase);
}

// Names the patterns that matched no entry; true when there were none.
bool EveryPatternMatched(const zrvarn::cli::EntrySelection& selection) {
  const std::vector<std::string> unmatched = selection.Unmatched();
  for (const std::string& pattern : unmatched) {
    zrvarn::text::PrintNamed(stderr, "zrvarn: no entry matches ", pattern, "\n");
  }
  return unmatched.empty();
}

int MatchedStatus(bool matched) { return matched ? zrvarn::cli::kExitWhole : zrvarn::cli::kExitEntriesFailed; }

// Prints text (a comment) line by line, each escaped as names are.
void PrintLines(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    zrvarn::text::PrintNamed(stdout, "", std::string_view(text).substr(at, end - at), "\n");
    at = end + 1;
  }
}

// unzip's compression factor, "84%" (" 84%" with the sign's place), "-0%"
// for an entry that grew by less than half a percent: the saving in tenths
// of a percent, rounded, then to whole percent, as unzip -v rounds them.
std::string UnzipFactor(uint64_t size, uint64_t compressed) {
  uint64_t perMille = 0;
  const uint64_t difference = compressed >= size ? compressed - size : size - compressed;
  if (size > 2000000) {
    const uint64_t denominator = size / 1000;
    perMille = (difference + denominator / 2) / denominator;
  } else if (size != 0) {
    // A record may claim any compressed size: a factor past what 64 bits hold is the largest they do.
    perMille = difference > (UINT64_MAX - size) / 1000 ? UINT64_MAX - 5 : (1000 * difference + size / 2) / size;
  }
  const char sign = compressed > size && perMille != 0 ? '-' : ' ';
  const uint64_t percent = (perMille + 5) / 10;
  // A hundred takes the sign's place.
  if (sign == ' ' && percent == 100) return "100%";
  return sign + std::to_string(percent) + "%";
}

// The method as unzip -v names it: deflate's with its level from the flags
// (N normal, X maximum, F fast, S super fast), unknown ones by number.
std::string UnzipMethodName(uint16_t method, uint16_t flags) {
  static const std::pair<uint16_t, const char*> kNames[] = {
      {0, "Stored"}, {1, "Shrunk"}, {2, "Reduce1"}, {3, "Reduce2"}, {4, "Reduce3"}, {5, "Reduce4"},
      {6, "Implode"}, {7, "Token"}, {8, "Defl:"}, {9, "Def64"}, {10, "ImplDCL"}, {12, "BZip2"},
      {14, "LZMA"}, {18, "Ters"}, {19, "IBMLZ77"}, {97, "WavPack"}, {98, "PPMd"}};
  for (const auto& [number, name] : kNames) {
    if (number != method) continue;
    if (method == 8 || method == 9) return std::string(name) + "NXFS"[(flags >> 1) & 3];
    return name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "Unk:%03u", static_cast<unsigned>(method));
  return text;
}

// `zrvarn unzip -l`, `-v` and `-Z1`: the selected entries in the columns of
// Info-ZIP unzip's listings (its -l and -v tables, zipinfo's -1 names), the
// times as extraction restores them, names escaped as in the library's lines.
// -q leaves out the archive's line and the comments, -qq the headings and
// totals too. A pattern that matches nothing is named, and the status is 1.
int UnzipListing(const zrvarn::cli::UnzipRequest& request, int quiet) {
  std::vector<zrvarn::cli::ListedEntry> entries;
  std::string comment;
  if (ZRIsFileExists(request.archive.c_str()) == 0 ||
      !zrvarn::cli::ListArchive(request.archive, entries, &comment)) {
    std::fflush(stdout);
    SayWhy(zrvarn::cli::WhyExtractionFailed(request.archive, request.shown),
           "cannot read " + request.shown + " as a ZIP archive");
    return zrvarn::cli::kExitUnreadable;
  }
  zrvarn::cli::EntrySelection selection = Selection(request);
  const bool verbose = request.action == zrvarn::cli::UnzipAction::kListVerbose;
  const bool names = request.action == zrvarn::cli::UnzipAction::kListNames;
  const bool headed = !names && quiet < 2;
  if (!names && quiet == 0) {
    zrvarn::text::PrintNamed(stdout, "Archive:  ", request.shown, "\n");
    PrintLines(comment);
  }
  if (headed) {
    std::fputs(verbose ? " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
                         "--------  ------  ------- ---- ---------- ----- --------  ----\n"
                       : "  Length      Date    Time    Name\n"
                         "---------  ---------- -----   ----\n",
               stdout);
  }
  uint64_t size = 0, compressed = 0, count = 0;
  for (const zrvarn::cli::ListedEntry& entry : entries) {
    if (!selection.Selects(entry.name)) continue;
    const auto length = static_cast<unsigned long long>(entry.uncompressedSize);
    // As unzip counts it: an encrypted entry's data without the 12 bytes of its encryption header.
    const uint64_t stored = (entry.flags & 0x1) != 0 && entry.compressedSize >= 12 ? entry.compressedSize - 12
                                                                                    : entry.compressedSize;
    const std::string when = LocalTime(entry.modified, "%Y-%m-%d %H:%M", "0000-00-00 00:00");
    if (verbose) {
      std::printf("%8llu  %-7s%8llu %4s %s %08x  ", length, UnzipMethodName(entry.method, entry.flags).c_str(),
                  static_cast<unsigned long long>(stored), UnzipFactor(entry.uncompressedSize, stored).c_str(),
                  when.c_str(),
                  static_cast<unsigned>(entry.crc));
    } else if (!names) {
      std::printf("%9llu  %s   ", length, when.c_str());
    }
    zrvarn::text::PrintNamed(stdout, "", entry.name, "\n");
    if (!names && quiet == 0) PrintLines(entry.comment);
    size += entry.uncompressedSize;
    compressed += stored;
    ++count;
  }
  const std::string files = Count(count, "file", "files");
  if (headed && verbose) {
    std::printf("--------          -------  ---                            -------\n"
                "%8llu         %8llu %4s                            %s\n",
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(compressed),
                UnzipFactor(size, compressed).c_str(), files.c_str());
  } else if (headed) {
    std::printf("---------                     -------\n%9llu                     %s\n",
                static_cast<unsigned long long>(size), files.c_str());
  }
  if (!StandardOutputWritten()) return zrvarn::cli::kExitCannotWrite;
  return MatchedStatus(EveryPatternMatched(selection));
}

// `zrvarn test`: the failing entries' lines on standard output, the verdict on standard error.
int Test(const std::string& archive, const std::string& shown, bool quiet) {
  WarnAboutThreads();
  zrvarn::cli::AskForPasswordIfNeeded(archive, shown);
  const zrvarn::cli::TestOutcome outcome = zrvarn::cli::TestArchive(archive, stdout);
  zrvarn::cli::EndQuietlyIfInterrupted();
  if (!StandardOutputWritten()) return zrvarn::cli::kExitCannotWrite;
  if (outcome.whole && quiet) return zrvarn::cli::kExitWhole;
  if (outcome.whole) {
    zrvarn::cli::ArchiveSummary summary;
    if (SummaryOf(archive, &outcome.totals, summary)) {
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
  zrvarn::cli::EntrySelection selection = Selection(request);
  for (const zrvarn::cli::ListedEntry& entry : entries) {
    if (!selection.Selects(entry.name)) continue;
    ++totals.entries;
    totals.uncompressedBytes += entry.uncompressedSize;
  }
  return totals;
}

// Runs the library's extraction walk with options, as the export runs it
// without: 0 or -1, nothing thrown. Returns only when no stop was asked for.
int ExtractWith(const std::string& archive, const std::string& destination, const zrvarn::ExtractionOptions& options) {
  int result = -1;
  try {
    result = zrvarn::ArchiveExtractor().Walk(archive.c_str(), destination.c_str(), nullptr, &options) == 0 ? 0 : -1;
  } catch (...) {
    result = -1;
  }
  zrvarn::cli::EndQuietlyIfInterrupted();
  return result;
}

// After a walk that went on past failing entries: one line for each, its
// reason the check's (or "not written", for a cause on disk, which the
// library's line names), then the count. The status: kExitCannotWrite when
// an entry was not written, else kExitNoMemory or kExitEntriesFailed.
// selects: the walk's selection, empty for every entry; junkPaths: unzip -j.
int SayWhichFailed(const std::string& archive, const std::string& shown, const std::vector<std::string>& failed,
                   const std::function<bool(const std::string&)>& selects, bool junkPaths) {
  const std::vector<std::pair<std::string, std::string>> faults =
      zrvarn::cli::FailingEntries(archive, selects, junkPaths);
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

// The cause of a failed unzip, among the entries it selected; its status.
int SayWhyExtractionFailed(const zrvarn::cli::UnzipRequest& request) {
  zrvarn::cli::EntrySelection selection = Selection(request);
  std::function<bool(const std::string&)> counts;
  if (!selection.empty()) counts = [&selection](const std::string& name) { return selection.Selects(zrvarn::cli::WithSlashes(name)); };
  return SayWhy(zrvarn::cli::WhyExtractionFailed(request.archive, request.shown, counts, request.junkPaths),
                "extracting " + request.shown + " failed");
}

// `zrvarn unzip -p`: the selected entries' data on standard output, the
// library's lines and the tool's words on standard error.
int UnzipToStandardOutput(const zrvarn::cli::UnzipRequest& request, bool silent) {
  zrvarn::cli::EntrySelection selection = Selection(request);
  zrvarn::ExtractionOptions options;
  if (!selection.empty()) options.selects = [&selection](const std::string& name) { return selection.Selects(zrvarn::cli::WithSlashes(name)); };
  zrvarn::UniqueFile data(zrvarn::cli::DataStreamFromStandardOutput());
  if (!data) {
    std::fprintf(stderr, "zrvarn: cannot write to standard output: %s\n", std::strerror(errno != 0 ? errno : EBADF));
    return zrvarn::cli::kExitCannotWrite;
  }
  options.dataOut = data.get();
  options.decryption = zrvarn::cli::CallDecryption();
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

// After a lone operand that matched no entry, with no -d: the call may be
// of the form `unzip ARCHIVE DIR` that earlier versions read as a
// destination. Operands are entries now, as in unzip: says so, naming -d.
void HintAtDestination(const zrvarn::cli::UnzipRequest& request, const zrvarn::cli::EntrySelection& selection) {
  if (request.destinationGiven || request.included.size() != 1 || selection.Unmatched().size() != 1 ||
      zrvarn::cli::HasWildcard(request.included[0])) {
    return;
  }
  const std::string& operand = request.included[0];
  if (ZRIsFileOrDirExists(operand.c_str()) != 0 && ZRIsFileExists(operand.c_str()) == 0) {
    zrvarn::text::PrintNamed(stderr, "zrvarn: ", operand, " is a directory, but operands after the archive name ");
    zrvarn::text::PrintNamed(stderr, "entries, as in unzip: to extract into it, give -d ", operand, "\n");
  } else {
    std::fputs("zrvarn: operands after the archive name entries, as in unzip; a destination is given with -d DIR\n",
               stderr);
  }
}

// The summary's words after the entries, for what the call passed over.
std::string PassedOverText(uint64_t kept, uint64_t absent) {
  std::string text;
  if (kept != 0) text += "; " + Count(kept, "existing file", "existing files") + " kept";
  if (absent != 0) text += "; " + Count(absent, "entry", "entries") + " with no file to freshen passed over";
  return text;
}

// `zrvarn unzip`: the selected entries below the destination, or as the action asks.
// quiet: 1 leaves out the summary, 2 the library's lines too.
int Unzip(const zrvarn::cli::UnzipRequest& request, bool progress, int quiet) {
  switch (request.action) {
    case zrvarn::cli::UnzipAction::kExtract: break;
    case zrvarn::cli::UnzipAction::kToStandardOutput:
      WarnAboutThreads();
      zrvarn::cli::AskForPasswordIfNeeded(request.archive, request.shown);
      return UnzipToStandardOutput(request, quiet >= 2);
    case zrvarn::cli::UnzipAction::kTest: return Test(request.archive, request.shown, quiet > 0);
    case zrvarn::cli::UnzipAction::kList:
    case zrvarn::cli::UnzipAction::kListVerbose:
    case zrvarn::cli::UnzipAction::kListNames: return UnzipListing(request, quiet);
  }
  WarnAboutThreads();
  // A file where the destination should be would fail every entry, one line each.
  const std::string destination = request.destination.substr(0, request.destination.size() - 1);
  if (!destination.empty() && ZRIsFileExists(destination.c_str()) != 0) {
    std::fprintf(stderr, "zrvarn: the destination %s is a file, not a directory\n", destination.c_str());
    return zrvarn::cli::kExitCannotWrite;
  }
  zrvarn::cli::AskForPasswordIfNeeded(request.archive, request.shown);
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
  zrvarn::cli::EntrySelection selection = Selection(request);
  zrvarn::ExtractionOptions options;
  if (selecting) options.selects = [&selection](const std::string& name) { return selection.Selects(zrvarn::cli::WithSlashes(name)); };
  uint64_t kept = 0, absent = 0;
  options.keepExisting = request.keepExisting;
  options.replaceOnlyOlder = request.replaceOnlyOlder;
  options.onlyExisting = request.onlyExisting;
  options.junkPaths = request.junkPaths;
  options.restoreTimesAndModes = request.restoreTimesAndModes;
  options.makeLinks = true;  // natively; zrvarn.exe writes them as regular files
  std::vector<std::string> failed;
  options.keepGoing = request.keepGoing;
  if (request.showWritten) {
    options.wrote = [](const std::string& path) { zrvarn::text::PrintNamed(stderr, "zrvarn: wrote ", path, "\n"); };
  }
  if (request.keepGoing) options.entryFailed = [&failed](const std::string& name) { failed.push_back(name); };
  options.keptExisting = [&kept](const std::string&) { ++kept; };
  options.absentPassedOver = [&absent](const std::string&) { ++absent; };
  zrvarn::ExtractionOptions::Totals totals;
  options.totals = &totals;
  options.decryption = zrvarn::cli::CallDecryption();
  const int result = ExtractWith(source, request.destination, options);
  if (line) line->Finish();
  std::fflush(stdout);
  if (result != 0 && !failed.empty()) return SayWhichFailed(source, request.shown, failed, options.selects, request.junkPaths);
  if (result != 0) return SayWhyExtractionFailed(request);
  const bool matched = EveryPatternMatched(selection);
  HintAtDestination(request, selection);
  if (quiet) return MatchedStatus(matched);
  const std::string passedOver = PassedOverText(kept, absent);
  if (!selecting) {
    Summarize("extracted", source, request.shown, passedOver, &totals);
  } else {
    const zrvarn::cli::ArchiveSummary totals = SelectedTotals(request);
    std::fprintf(stderr, "zrvarn: extracted %s: %s, %llu bytes in files%s\n", request.shown.c_str(),
                 Count(totals.entries, "entry", "entries").c_str(),
                 static_cast<unsigned long long>(totals.uncompressedBytes), passedOver.c_str());
  }
  return MatchedStatus(matched);
}

int Run(std::vector<std::string> args) {
  // The password's words go first, wiped, before anything else reads or moves the command line.
  const auto named = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
    return arg != "-q" && arg != "-qq" && arg != "--quiet";
  });
  if (named != args.end() && (*named == "unzip" || *named == "test")) {
    const std::string problem =
        zrvarn::cli::TakePasswordOption(args, static_cast<size_t>(named - args.begin()) + 1);
    if (!problem.empty()) return Usage(problem.c_str());
  }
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
    // -q joined with other letters (-oq, -qqo) counts as one standing alone.
    quiet += request.quiet;
    const bool shown = progress && quiet == 0;
    for (std::string& pattern : request.included) pattern = zrvarn::cli::WithSlashes(pattern);
    for (std::string& pattern : request.excluded) pattern = zrvarn::cli::WithSlashes(pattern);
    return WithArchive(request.archive, [&request, shown, quiet](const std::string& archive, const std::string& named) {
      request.archive = archive;
      request.shown = named;
      return Unzip(request, shown, quiet);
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
  zrvarn::cli::EndQuietlyIfInterrupted();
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
  zrvarn::cli::WipePasswordArguments(argc, argv);
  zrvarn::cli::HoldClosedStandardStreams();
  zrvarn::cli::TuneProcess();
  zrvarn::cli::RemoveTemporaryFilesWhenInterrupted();
  return Run(std::move(args));  // moved: -P's word is wiped in the one copy
}
