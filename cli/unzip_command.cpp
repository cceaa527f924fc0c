// unzip_command.cpp -- reading the command line of `zrvarn unzip`.
#include "unzip_command.h"

#include "name_pattern.h"

namespace zrvarn::cli {

// Sorts the arguments in one pass into options, the archive, excluded patterns and other operands,
// and returns at the first usage error, leaving request partly filled. Checks that depend on
// several arguments wait until after the loop, because options may come in any order. Only then is
// it settled whether a lone operand is the destination or an entry.
std::string ParseUnzipCommand(const std::vector<std::string>& args, bool backslashSeparates, UnzipRequest& request) {
  request = UnzipRequest{};
  bool haveArchive = false;
  bool haveDestination = false;
  bool options = true;
  bool excluding = false;
  bool overwrite = false;
  std::vector<std::string> operands;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    // A lone "-" is too short to be an option and stays an operand, so it can name standard input.
    if (options && arg.size() > 1 && arg[0] == '-') {
      excluding = false;
      if (arg == "-x") {
        excluding = true;
        continue;
      }
      if (arg == "-n" || arg == "-k" || arg == "--keep-existing") {
        request.keepExisting = true;
        continue;
      }
      if (arg == "-v" || arg == "--verbose") {
        request.verbose = true;
        continue;
      }
      if (arg == "--keep-going") {
        request.keepGoing = true;
        continue;
      }
      if (arg == "--no-times") {
        request.restoreTimesAndModes = false;
        continue;
      }
      if (arg == "-p" || arg == "--stdout") {
        request.toStandardOutput = true;
        continue;
      }
      if (arg == "-o" || arg == "--overwrite") {
        overwrite = true;
        continue;
      }
      // Takes both "-dout" and "-d out"; in the second form the next argument is used even if it
      // starts with a dash.
      if (arg.compare(0, 2, "-d") == 0) {
        if (haveDestination) return "-d is given twice";
        std::string directory = arg.substr(2);
        if (arg.size() == 2) {
          if (i + 1 == args.size()) return "-d needs a directory";
          directory = args[++i];
        }
        // An empty destination would become "/", the root of the file system.
        if (directory.empty()) return "the destination directory is empty";
        request.destination = directory;
        haveDestination = true;
        continue;
      }
      return "unknown option \"" + arg + "\" for \"unzip\"";
    }
    // The first operand is the archive even after -x.
    if (!haveArchive) {
      request.archive = arg;
      haveArchive = true;
    } else if (excluding) {
      request.excluded.push_back(arg);
    } else {
      operands.push_back(arg);
    }
  }
  if (!haveArchive) return "\"unzip\" needs an archive";
  request.shown = request.archive;
  if (overwrite && request.keepExisting) return "-n keeps existing files and -o replaces them: give one";
  if (request.toStandardOutput && haveDestination) return "-p writes no files: -d has no use with it";
  // "a.zip out" extracts everything below out/, while "a.zip *.txt" keeps its operand as a
  // pattern. Excluded patterns are not counted here.
  if (!request.toStandardOutput && !haveDestination && operands.size() == 1 && !HasWildcard(operands[0])) {
    if (operands[0].empty()) return "DEST_DIR is empty";
    request.destination = operands[0];
    haveDestination = true;
    operands.clear();
  }
  request.included = std::move(operands);
  const char last = request.destination.empty() ? '/' : request.destination.back();
  // "out" becomes "out/", and "out/" stays; Unzip strips this one character to test the directory
  // itself.
  if (haveDestination && last != '/' && !(backslashSeparates && last == '\\')) request.destination += '/';
  return std::string();
}

}  // namespace zrvarn::cli
