// unzip_command.h -- the operands and options of `zrvarn unzip`, read from its command line.
//
//   zrvarn unzip [OPTIONS] ARCHIVE [ENTRY|PATTERN ...] [-x PATTERN ...] [-d DIR]
//
// As in Info-ZIP unzip, every operand after the archive is an entry or a
// pattern, and the destination is given with -d (by default the current
// directory). The options, which may stand anywhere after the command and
// may be joined (-oq, -qq, -jC; -d and -x last in a group, -d taking the
// rest of its group or the next word); `--` ends them:
// - -d DIR: the destination.
// - -n (--keep-existing, or bsdtar's -k) keeps every existing file; -o
//   (--overwrite) names the default, replacing them.
// - -u replaces an existing file only by a newer entry and makes missing
//   ones; -f (freshen) only replaces older existing files, making nothing.
// - -j writes every file directly in the destination under its last name
//   part; directory entries make nothing.
// - -C matches ENTRY, PATTERN and -x patterns without ASCII case.
// - --no-times leaves files and directories with the time they were written
//   and a new file's permissions, as the library's export does; by default
//   the archive's are restored.
// - --keep-going passes over a failing entry and goes on.
// - --show-written prints a line for each file and directory written.
// - -p (--stdout) sends the selected entries' data to standard output.
// - -l lists the selected entries as unzip -l does, -v (--verbose) as
//   unzip -v does, -Z1 names them alone; -t tests every entry (the check of
//   `zrvarn test`). These write nothing: -d is a usage error with them.
// - -q (--quiet) anywhere, once or twice: counted in quiet.
// The operands after -x, up to the next option, are excluded patterns.
#pragma once

#include <string>
#include <vector>

namespace zrvarn::cli {

// What `zrvarn unzip` does with the selected entries.
enum class UnzipAction {
  kExtract,           // below the destination
  kToStandardOutput,  // -p: their data, in order
  kList,              // -l: unzip -l's table
  kListVerbose,       // -v: unzip -v's table
  kListNames,         // -Z1: the names alone
  kTest,              // -t: `zrvarn test` of the whole archive
};

struct UnzipRequest {
  std::string archive;  // as given; "-" for standard input
  std::string shown;    // how the tool's lines name the archive
  // The prefix of every output path: the destination with its trailing
  // separator, or empty for the current directory.
  std::string destination;
  bool destinationGiven = false;      // -d
  std::vector<std::string> included;  // entries or patterns to extract; none: every entry
  std::vector<std::string> excluded;
  UnzipAction action = UnzipAction::kExtract;
  bool keepExisting = false;
  bool replaceOnlyOlder = false;  // -u, -f
  bool onlyExisting = false;      // -f
  bool junkPaths = false;         // -j
  bool ignoreCase = false;        // -C
  bool restoreTimesAndModes = true;
  bool keepGoing = false;    // --keep-going: past a failing entry, to the end
  bool showWritten = false;  // --show-written: a line for each file and directory written
  int quiet = 0;             // the -q letters among joined options
};

// Reads args (those after "unzip") into request. Empty on success, else the
// usage error to report.
std::string ParseUnzipCommand(const std::vector<std::string>& args, bool backslashSeparates, UnzipRequest& request);

}  // namespace zrvarn::cli
