// zrvarn.cpp -- command-line host of the library: pack a tree into an EPUB or ZIP, extract, list or test a ZIP.
//
// The library's own diagnostic lines go to standard output untouched; the
// tool's words (usage, warnings, the summary) go to standard error, so that
// scripts can read the library's lines alone. `list` and `test` print
// their results (the entries, the failing entries) on standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZR_Varn.h"
#include "archive_listing.h"
#include "archive_summary.h"
#include "archive_testing.h"
#include "ZR_Tool.h"
#include "command_line.h"
#include "failure_cause.h"
#include "progress.h"
#include "src/text/printable.h"
#include "src/create/tree_packer.h"

namespace {

constexpr char kUsage[] =
    "usage: zrvarn [-q] epub SRC_DIR OUT.epub   pack SRC_DIR into an EPUB (mimetype first, stored)\n"
    "       zrvarn [-q] zip SRC_DIR OUT.zip     pack SRC_DIR into a ZIP archive\n"
    "       zrvarn [-q] unzip ARCHIVE DEST_DIR  extract every entry of ARCHIVE below DEST_DIR\n"
    "       zrvarn list ARCHIVE                 list the entries: size, compressed size, method, name\n"
    "       zrvarn test ARCHIVE                 decode every entry as extraction would, writing nothing\n"
    "       zrvarn --version | -V               print the library's notice\n"
    "       zrvarn --help                       print this text\n"
    "  -q, --quiet  no progress line (shown on a terminal once a call runs longer than a second)\n"
    "Exit status: 0 on success, 1 when the library reports a failure (list: the archive cannot be\n"
    "read; test: an entry is not whole), 2 for a usage error.\n";

constexpr char kEpubMediaType[] = "application/epub+zip";

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "zrvarn: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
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

void Summarize(const char* verb, const std::string& archive) {
  zrvarn::cli::ArchiveSummary summary;
  if (!zrvarn::cli::SummarizeArchive(archive, summary)) return;
  std::fprintf(stderr, "zrvarn: %s %s: %llu entries, %llu bytes in files, %llu bytes in the archive\n", verb,
               archive.c_str(), static_cast<unsigned long long>(summary.entries),
               static_cast<unsigned long long>(summary.uncompressedBytes),
               static_cast<unsigned long long>(summary.archiveBytes));
}

// The library ignores a thread count it cannot use; the tool says so, once.
void WarnAboutThreads() {
  const char* text = std::getenv("ZR_VARN_THREADS");
  unsigned count = 0;
  if (text != nullptr && !zrvarn::ParseThreadCount(text, count)) {
    std::fprintf(stderr, "zrvarn: warning: ZR_VARN_THREADS=%s is not a number from 1 to 256; it is ignored\n", text);
  }
}

void SayWhy(const std::string& cause, const std::string& otherwise) {
  std::fprintf(stderr, "zrvarn: %s\n", cause.empty() ? otherwise.c_str() : cause.c_str());
}

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || (zrvarn::cli::kBackslashSeparates && path.back() == '\\'));
}

// The directory that holds path: up to its last separator, "." when it has none.
std::string DirectoryOf(const std::string& path) {
  const size_t cut = path.find_last_of(zrvarn::cli::kBackslashSeparates ? "/\\" : "/");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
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
int List(const std::string& archive) {
  std::vector<zrvarn::cli::ListedEntry> entries;
  // Only a regular file is read: a FIFO would wait for a writer.
  if (ZRIsFileExists(archive.c_str()) == 0 || !zrvarn::cli::ListArchive(archive, entries)) {
    std::fflush(stdout);
    const std::string cause = zrvarn::cli::WhyExtractionFailed(archive);
    SayWhy(cause, "cannot read " + archive + " as a ZIP archive");
    return 1;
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
  return StandardOutputWritten() ? 0 : 1;
}

// `zrvarn test`: the failing entries' lines on standard output, the verdict on standard error.
int Test(const std::string& archive) {
  WarnAboutThreads();
  const zrvarn::cli::TestOutcome outcome = zrvarn::cli::TestArchive(archive, stdout);
  if (!StandardOutputWritten()) return 1;
  if (outcome.whole) {
    zrvarn::cli::ArchiveSummary summary;
    if (zrvarn::cli::SummarizeArchive(archive, summary)) {
      std::fprintf(stderr, "zrvarn: tested %s: %s, %llu bytes in files, all whole\n", archive.c_str(),
                   Count(summary.entries, "entry", "entries").c_str(),
                   static_cast<unsigned long long>(summary.uncompressedBytes));
    } else {
      std::fprintf(stderr, "zrvarn: tested %s: no entries\n", archive.c_str());
    }
    return 0;
  }
  if (outcome.failed > 0) {
    std::fprintf(stderr, "zrvarn: tested %s: %s not whole\n", archive.c_str(),
                 Count(outcome.failed, "entry is", "entries are").c_str());
  } else {
    SayWhy(zrvarn::cli::WhyExtractionFailed(archive), "testing " + archive + " failed");
  }
  return 1;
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

int Run(std::vector<std::string> args) {
  bool progress = true;
  while (!args.empty() && (args[0] == "--quiet" || args[0] == "-q")) {
    progress = false;
    args.erase(args.begin());
  }
  progress = progress && zrvarn::cli::StandardErrorIsTerminal();
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    char* notice = GetVarnCopyright();
    if (notice == nullptr) return 1;
    std::puts(notice);
    std::free(notice);
    return 0;
  }
  if (args.empty()) return Usage(nullptr);
  const std::string& command = args[0];
  if (command == "list" || command == "test") {
    if (args.size() != 2) return Usage(("\"" + command + "\" takes one argument").c_str());
    return command == "list" ? List(args[1]) : Test(args[1]);
  }
  if (command != "epub" && command != "zip" && command != "unzip") {
    return Usage(("unknown command \"" + command + "\"").c_str());
  }
  if (args.size() != 3) return Usage(("\"" + command + "\" takes two arguments").c_str());

  if (command == "unzip") {
    std::string dest = args[2];
    // An empty destination would become "/", the root of the file system.
    if (dest.empty()) return Usage("DEST_DIR is empty");
    if (!EndsWithSeparator(dest)) dest += '/';
    WarnAboutThreads();
    const std::string& source = args[1];
    const uint64_t before = progress ? zrvarn::cli::TreeBytes(dest) : 0;
    std::unique_ptr<zrvarn::cli::ProgressLine> line = StartProgress(
        progress,
        [source] {
          // The central directory's sizes, Zip64 ones included, in one pass.
          zrvarn::cli::ArchiveSummary summary;
          return zrvarn::cli::SummarizeArchive(source, summary) ? summary.uncompressedBytes : 0;
        },
        [dest, before] {
          const uint64_t now = zrvarn::cli::TreeBytes(dest);
          return now > before ? now - before : 0;
        });
    const int result = ZR_UnzipFileFromDir(args[1].c_str(), dest.c_str());
    if (line) line->Finish();
    std::fflush(stdout);
    if (result == 0) {
      Summarize("extracted", args[1]);
    } else {
      SayWhy(zrvarn::cli::WhyExtractionFailed(args[1]), "extracting " + args[1] + " failed");
    }
    return result == 0 ? 0 : 1;
  }

  const bool epub = command == "epub";
  WarnAboutThreads();
  if (epub) WarnAboutMimetype(args[1]);
  const zrvarn::cli::TargetBefore before =
      ZRIsFileExists(args[2].c_str()) != 0 ? zrvarn::cli::TargetBefore::kFile : zrvarn::cli::TargetBefore::kNothing;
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
  if (result == 0) Summarize("wrote", args[2]);
  else SayWhy(zrvarn::cli::WhyPackingFailed(args[1], args[2], epub, before),
              "packing " + args[1] + " into " + args[2] + " failed");
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  if (!zrvarn::cli::Utf8Arguments(argc, argv, args)) {
    std::fputs("zrvarn: cannot read the command line\n", stderr);
    return 2;
  }
  zrvarn::cli::HoldClosedStandardStreams();
  zrvarn::cli::TuneProcess();
  return Run(args);
}
