// unzip_command.h -- the operands and options of `zrvarn unzip`, read from its command line.
//
//   zrvarn unzip ARCHIVE [-d DIR] [-n|-o] [--no-times] [ENTRY|PATTERN ...] [-x PATTERN ...]
//   zrvarn unzip -p ARCHIVE [ENTRY|PATTERN ...] [-x PATTERN ...]
//
// --no-times leaves files and directories with the time they were written
// and a new file's permissions, as the library's export does; by default
// the archive's are restored.
// --keep-going passes over a failing entry and goes on.
// -p (--stdout) sends the selected entries' data to standard output; every
// operand is then an entry or a pattern, and -d is a usage error.
// -n (--keep-existing, or bsdtar's -k) keeps every existing file; -o names
// the default, replacing them.
// Options may stand anywhere after the command; `--` ends them. The
// operands after -x, up to the next option, are excluded patterns. Without
// -d, a lone operand with no wildcard is the destination, as in the
// two-operand form `zrvarn unzip ARCHIVE DEST_DIR`; without either, the
// entries go below the current directory.
#pragma once

#include <string>
#include <vector>

namespace zrvarn::cli {

struct UnzipRequest {
  std::string archive;  // as given; "-" for standard input
  std::string shown;    // how the tool's lines name the archive
  // The prefix of every output path: the destination with its trailing
  // separator, or empty for the current directory.
  std::string destination;
  std::vector<std::string> included;  // entries or patterns to extract; none: every entry
  std::vector<std::string> excluded;
  bool keepExisting = false;
  bool toStandardOutput = false;
  bool restoreTimesAndModes = true;
  bool keepGoing = false;  // --keep-going: past a failing entry, to the end
  bool verbose = false;    // -v: a line for each file and directory written
};

// Reads args (those after "unzip") into request. Empty on success, else the
// usage error to report.
std::string ParseUnzipCommand(const std::vector<std::string>& args, bool backslashSeparates, UnzipRequest& request);

}  // namespace zrvarn::cli
