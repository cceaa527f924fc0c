// destination_listing.h -- what a directory holds, links and modes included, and extraction into one
// beside an "outside" folder that must never change.
//
// ListTree and ReadTree follow links; a destination that holds links needs
// a listing that does not: each link by its text, each file by its mode and
// bytes, each directory by its mode. The runner extracts an archive at
// many thread counts, several times each, into base/dest/ beside
// base/outside/, and compares every run with the one of one thread and the
// outside folder with what it held before.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "extraction_outcome.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace zrvarn::test {

// Two contents of different sizes (3 MiB and 1 MiB of text) for one file
// reached under two names, so that workers finish them at different times.
inline const std::string& Large() {
  static const std::string bytes = TextBytes(3 << 20, 101);
  return bytes;
}
inline const std::string& Medium() {
  static const std::string bytes = TextBytes(1 << 20, 102);
  return bytes;
}

struct Listing {
  // One line per entry below the root, sorted: "d NAME/ MODE", "f NAME MODE SIZE CRC-32" or
  // "l NAME -> TEXT" (octal modes, links not followed), where TEXT has the
  // folder given to ListWithLinks as "<base>".
  std::vector<std::string> lines;
  std::map<std::string, std::string> files;  // the bytes of each regular file
  std::map<std::string, std::string> links;  // the text of each link
  std::vector<std::string> dirs;             // each directory, with its trailing "/"

  std::map<std::string, char> kinds;         // 'd', 'f', 'l' or 'o' (anything else) by name, directories without "/"

  bool IsFile(const std::string& name) const { return files.count(name) != 0; }
  bool IsLink(const std::string& name) const { return links.count(name) != 0; }
  bool IsDir(const std::string& name) const { return Kind(name) == 'd'; }
  bool Has(const std::string& name) const { return Kind(name) != 0; }
  char Kind(const std::string& name) const {
    const auto it = kinds.find(name);
    return it == kinds.end() ? 0 : it->second;
  }
};

inline std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// The bytes of a regular file, read in one piece.
inline std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

inline Listing ListWithLinks(const fs::path& root, const fs::path& base) {
  const std::string prefix = PathString(base);
  Listing listing;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(root, error))) return listing;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string name = path.lexically_relative(root).generic_u8string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      listing.lines.push_back("? " + name + " (gone while listed)");
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string text = fs::read_symlink(path).generic_u8string();
      if (text.compare(0, prefix.size(), prefix) == 0) text.replace(0, prefix.size(), "<base>");
      listing.links[name] = text;
      listing.kinds[name] = 'l';
      listing.lines.push_back("l " + name + " -> " + text);
    } else if (S_ISDIR(st.st_mode)) {
      listing.dirs.push_back(name + "/");
      listing.kinds[name] = 'd';
      listing.lines.push_back("d " + name + "/ " + Octal(st.st_mode));
    } else if (S_ISREG(st.st_mode)) {
      std::string bytes = ReadWhole(path);
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32(bytes)));
      listing.lines.push_back("f " + name + " " + Octal(st.st_mode) + " " + std::to_string(bytes.size()) + " " + crc);
      listing.files[name] = std::move(bytes);
      listing.kinds[name] = 'f';
    } else {
      listing.lines.push_back("o " + name + " " + Octal(st.st_mode));
      listing.kinds[name] = 'o';
    }
  }
  std::sort(listing.lines.begin(), listing.lines.end());
  std::sort(listing.dirs.begin(), listing.dirs.end());
  return listing;
}

// The lines of to that from lacks ("+ ...") and those of from that to lacks
// ("- ..."): empty when the two hold the same.
inline std::vector<std::string> Changes(const Listing& from, const Listing& to) {
  std::vector<std::string> changes;
  std::set_difference(from.lines.begin(), from.lines.end(), to.lines.begin(), to.lines.end(),
                      std::back_inserter(changes));
  for (std::string& line : changes) line.insert(0, "- ");
  const size_t removed = changes.size();
  std::set_difference(to.lines.begin(), to.lines.end(), from.lines.begin(), from.lines.end(),
                      std::back_inserter(changes));
  for (size_t i = removed; i < changes.size(); ++i) changes[i].insert(0, "+ ");
  return changes;
}

// What one run printed, returned and left.
struct RunOutcome {
  int result = 99;
  std::string printed;  // the destination written as "<dest>"
  Listing dest;
  Listing outside;
};

// Extracts archive into base/dest/ with ZR_VARN_THREADS at threads (unset
// for null). during, when given, runs beside the call on a thread of its own
// and is told through the flag when the call has returned.
inline RunOutcome ExtractBeside(const char* threads, const std::string& archive, const fs::path& base,
                         const std::function<void(const fs::path& base, const std::atomic<bool>& done)>& during = nullptr) {
  const std::string dest = PathString(base / "dest") + "/";
  RunOutcome run;
  SetThreads(threads);
  std::atomic<bool> done{false};
  std::thread beside;
  if (during) beside = std::thread([&] { during(base, done); });
  run.printed = CaptureStdout([&] { run.result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
  done = true;
  if (beside.joinable()) beside.join();
  SetThreads(nullptr);
  for (size_t at = run.printed.find(dest); at != std::string::npos; at = run.printed.find(dest, at)) {
    run.printed.replace(at, dest.size(), "<dest>");
  }
  run.dest = ListWithLinks(base / "dest", base);
  run.outside = ListWithLinks(base / "outside", base);
  return run;
}

// Extracts archive at each of kManyThreadCounts, at one thread once and at
// the others repeats times, each run into a base folder of its own below
// root, which prepare(base) fills (base/dest/ and base/outside/). Expects
// every run to print, return and leave in dest what one thread does, to
// leave outside as prepare made it, and to leave no temporary file; returns
// the run of one thread for the caller to pin. finish(base) follows each run
// (to unmount what prepare mounted); a later run that met every expectation
// is removed then, so that large rows do not pile up on disk (the test's
// folder, kept when it fails, keeps the runs that differ and one thread's).
template <typename Prepare, typename Finish>
RunOutcome ExpectOneThreadsRun(const std::string& archive, const fs::path& root, int repeats, Prepare&& prepare, Finish&& finish) {
  RunOutcome one;
  for (const char* threads : kManyThreadCounts) {
    const bool first = threads == kManyThreadCounts[0];
    for (int repeat = 0; repeat < (first ? 1 : repeats); ++repeat) {
      SCOPED_TRACE(std::string(threads) + " threads, run " + std::to_string(repeat + 1));
      const fs::path base = root / ("t" + std::string(threads) + "-" + std::to_string(repeat));
      fs::create_directories(base);
      prepare(base);
      const Listing before = ListWithLinks(base / "outside", base);
      RunOutcome run = ExtractBeside(threads, archive, base);
      const std::vector<std::string> outsideChanges = Changes(before, run.outside);
      const std::vector<std::string> temporary = TemporaryFiles(base / "dest");
      EXPECT_EQ(outsideChanges, std::vector<std::string>{}) << "outside the destination changed";
      EXPECT_EQ(temporary, std::vector<std::string>{});
      bool asOne = outsideChanges.empty() && temporary.empty();
      if (first) {
        one = std::move(run);
      } else {
        const std::vector<std::string> changes = Changes(one.dest, run.dest);
        EXPECT_EQ(run.result, one.result);
        EXPECT_EQ(run.printed, one.printed);
        EXPECT_EQ(changes, std::vector<std::string>{}) << "the destination differs from one thread's";
        asOne = asOne && run.result == one.result && run.printed == one.printed && changes.empty();
      }
      finish(base);
      if (asOne && !first) {
        std::error_code ignored;
        fs::remove_all(base, ignored);
      }
    }
  }
  return one;
}

template <typename Prepare>
RunOutcome ExpectOneThreadsRun(const std::string& archive, const fs::path& root, int repeats, Prepare&& prepare) {
  return ExpectOneThreadsRun(archive, root, repeats, prepare, [](const fs::path&) {});
}

}  // namespace zrvarn::test
