// zrvarn.cpp -- command-line host of the library: pack a tree into an EPUB or ZIP, extract a ZIP.
//
// The library's own diagnostic lines go to standard output untouched; the
// tool's words (usage, warnings, the summary) go to standard error, so that
// scripts can read the library's lines alone.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZR_Varn.h"
#include "archive_summary.h"
#include "ZR_Tool.h"
#include "command_line.h"
#include "failure_cause.h"
#include "src/create/tree_packer.h"

namespace {

constexpr char kUsage[] =
    "usage: zrvarn epub SRC_DIR OUT.epub   pack SRC_DIR into an EPUB (mimetype first, stored)\n"
    "       zrvarn zip SRC_DIR OUT.zip     pack SRC_DIR into a ZIP archive\n"
    "       zrvarn unzip ARCHIVE DEST_DIR  extract every entry of ARCHIVE below DEST_DIR\n"
    "       zrvarn --version | -V          print the library's notice\n"
    "       zrvarn --help                  print this text\n"
    "Exit status: 0 on success, 1 when the library reports a failure, 2 for a usage error.\n";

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

int Run(const std::vector<std::string>& args) {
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
  if (command != "epub" && command != "zip" && command != "unzip") {
    return Usage(("unknown command \"" + command + "\"").c_str());
  }
  if (args.size() != 3) return Usage(("\"" + command + "\" takes two arguments").c_str());

  if (command == "unzip") {
    std::string dest = args[2];
    // An empty destination would become "/", the root of the file system.
    if (dest.empty()) return Usage("DEST_DIR is empty");
    if (!EndsWithSeparator(dest)) dest += '/';
    const int result = ZR_UnzipFileFromDir(args[1].c_str(), dest.c_str());
    std::fflush(stdout);
    if (result == 0) Summarize("extracted", args[1]);
    else SayWhy(zrvarn::cli::WhyExtractionFailed(args[1]), "extracting " + args[1] + " failed");
    return result == 0 ? 0 : 1;
  }

  const bool epub = command == "epub";
  WarnAboutThreads();
  if (epub) WarnAboutMimetype(args[1]);
  const zrvarn::cli::TargetBefore before =
      ZRIsFileExists(args[2].c_str()) != 0 ? zrvarn::cli::TargetBefore::kFile : zrvarn::cli::TargetBefore::kNothing;
  const int result = epub ? ZR_CreateEpubFromDir(args[1].c_str(), args[2].c_str())
                          : ZR_CreateZipFromDir(args[1].c_str(), args[2].c_str());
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
  zrvarn::cli::TuneProcess();
  return Run(args);
}
