// unzip_command.cpp -- reading the command line of `zrvarn unzip`.
#include "unzip_command.h"

#include <utility>

namespace zrvarn::cli {
namespace {

// The long options, and the letter each stands for.
struct LongOption {
  const char* name;
  char letter;
};
constexpr LongOption kLongOptions[] = {
    {"--keep-existing", 'n'}, {"--overwrite", 'o'}, {"--stdout", 'p'}, {"--verbose", 'v'},
};

// What the options read so far ask for, before they are judged together.
struct Letters {
  bool overwrite = false;
  bool update = false;
  bool freshen = false;
  bool toStandardOutput = false;
  bool list = false;
  bool verbose = false;
  bool names = false;
  bool test = false;
};

// Applies the option letter c; false when unzip_command.h names no such letter.
bool ApplyLetter(char c, UnzipRequest& request, Letters& letters) {
  switch (c) {
    case 'n':
    case 'k': request.keepExisting = true; return true;
    case 'o': letters.overwrite = true; return true;
    case 'u': letters.update = true; return true;
    case 'f': letters.freshen = true; return true;
    case 'j': request.junkPaths = true; return true;
    case 'C': request.ignoreCase = true; return true;
    case 'p': letters.toStandardOutput = true; return true;
    case 'l': letters.list = true; return true;
    case 'v': letters.verbose = true; return true;
    case 't': letters.test = true; return true;
    case 'q': ++request.quiet; return true;
    default: return false;
  }
}

// The action the letters ask for; empty when they agree, else the usage error.
// -l and -v together are unzip's -lv, the verbose listing.
std::string ChooseAction(const Letters& letters, UnzipRequest& request) {
  const std::pair<bool, UnzipAction> asked[] = {
      {letters.toStandardOutput, UnzipAction::kToStandardOutput},
      {letters.list && !letters.verbose, UnzipAction::kList},
      {letters.verbose, UnzipAction::kListVerbose},
      {letters.names, UnzipAction::kListNames},
      {letters.test, UnzipAction::kTest},
  };
  int actions = 0;
  for (const auto& [wanted, action] : asked) {
    if (!wanted) continue;
    ++actions;
    request.action = action;
  }
  if (actions > 1) return "give one of -p, -l, -v, -Z1 and -t";
  return std::string();
}

}  // namespace

std::string ParseUnzipCommand(const std::vector<std::string>& args, bool backslashSeparates, UnzipRequest& request) {
  request = UnzipRequest{};
  Letters letters;
  bool haveArchive = false;
  bool options = true;
  bool excluding = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    if (!options || arg.size() < 2 || arg[0] != '-') {
      if (!haveArchive) {
        request.archive = arg;
        haveArchive = true;
      } else if (excluding) {
        request.excluded.push_back(arg);
      } else {
        request.included.push_back(arg);
      }
      continue;
    }
    excluding = false;
    if (arg.compare(0, 2, "--") == 0) {
      if (arg == "--keep-going") {
        request.keepGoing = true;
      } else if (arg == "--no-times") {
        request.restoreTimesAndModes = false;
      } else if (arg == "--show-written") {
        request.showWritten = true;
      } else {
        const LongOption* found = nullptr;
        for (const LongOption& option : kLongOptions) {
          if (arg == option.name) found = &option;
        }
        if (found == nullptr) return "unknown option \"" + arg + "\" for \"unzip\"";
        ApplyLetter(found->letter, request, letters);
      }
      continue;
    }
    if (arg[1] == 'Z') {
      if (arg != "-Z1") {
        return "of unzip's -Z (zipinfo) only -Z1 is offered, the names alone; \"zrvarn list -v ARCHIVE\" "
               "gives the details of each entry";
      }
      letters.names = true;
      continue;
    }
    // A group of letters; -x and -d end it, -d taking the rest as its directory.
    for (size_t at = 1; at < arg.size(); ++at) {
      const char c = arg[at];
      if (c == 'x' && at + 1 == arg.size()) {
        excluding = true;
      } else if (c == 'd') {
        if (request.destinationGiven) return "-d is given twice";
        std::string directory = arg.substr(at + 1);
        if (at + 1 == arg.size()) {
          if (i + 1 == args.size()) return "-d needs a directory";
          directory = args[++i];
        }
        // An empty destination would become "/", the root of the file system.
        if (directory.empty()) return "the destination directory is empty";
        request.destination = directory;
        request.destinationGiven = true;
        break;
      } else if (!ApplyLetter(c, request, letters)) {
        const std::string option = arg.size() == 2 ? arg : "-" + std::string(1, c) + "\" in \"" + arg;
        return "unknown option \"" + option + "\" for \"unzip\"";
      }
    }
  }
  if (!haveArchive) return "\"unzip\" needs an archive";
  request.shown = request.archive;
  if (std::string problem = ChooseAction(letters, request); !problem.empty()) return problem;
  if (letters.overwrite && request.keepExisting) return "-n keeps existing files and -o replaces them: give one";
  if ((letters.update || letters.freshen) && request.keepExisting) {
    return "-n keeps every existing file and -u or -f replaces older ones: give one";
  }
  request.replaceOnlyOlder = letters.update || letters.freshen;
  request.onlyExisting = letters.freshen;  // -uf freshens, as unzip's does
  switch (request.action) {
    case UnzipAction::kExtract: break;
    case UnzipAction::kToStandardOutput:
      if (request.destinationGiven) return "-p writes no files: -d has no use with it";
      break;
    case UnzipAction::kListVerbose:
      // -v was a line per file written; a call still asking for that extracts somewhere.
      if (request.destinationGiven) {
        return "-v lists the archive in detail, as unzip's -v, and writes nothing: -d has no use with it "
               "(--show-written gives a line for each file written)";
      }
      break;
    case UnzipAction::kTest:
      if (!request.included.empty() || !request.excluded.empty()) {
        return "-t tests every entry of the archive, as \"zrvarn test ARCHIVE\" does: it takes no ENTRY, "
               "PATTERN or -x";
      }
      [[fallthrough]];
    case UnzipAction::kList:
    case UnzipAction::kListNames:
      if (request.destinationGiven) return "listing and testing write nothing: -d has no use with them";
      break;
  }
  const char last = request.destination.empty() ? '/' : request.destination.back();
  if (request.destinationGiven && last != '/' && !(backslashSeparates && last == '\\')) request.destination += '/';
  return std::string();
}

}  // namespace zrvarn::cli
