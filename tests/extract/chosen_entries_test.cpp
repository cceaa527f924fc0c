// chosen_entries_test.cpp -- the walk's options (a selection, -n, -u, -f, a stream) give one thread's outcome at any count.
//
// With these options workers decode, and write, ahead of the walk as in a
// whole extraction: what the call prints, returns, reports to the host and
// leaves on disk must still be what one thread gives, and the selection is
// asked once per entry whatever the count.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "extraction_outcome.h"
#include "src/boundary/archive_extractor.h"
#include "src/common/handles.h"
#include "src/extract/extraction_options.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

using zrvarn::test::BuildZip;
using zrvarn::test::RawEntry;
using zrvarn::test::TempDir;
using zrvarn::test::TextBytes;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

constexpr size_t kLarge = 200 * 1024;  // a few blocks of decoded bytes

// Files in a few directories, some large, with a directory entry, a
// duplicate name, an unsafe name and an empty file among them.
std::vector<RawEntry> Entries() {
  std::vector<RawEntry> entries;
  entries.emplace_back("a/", "");
  for (int i = 0; i < 40; ++i) {
    const std::string folder = i % 3 == 0 ? "a/" : i % 3 == 1 ? "b/c/" : "";
    entries.emplace_back(folder + "f" + std::to_string(i) + (i % 4 == 0 ? ".tmp" : ".txt"),
                         TextBytes(i % 7 == 0 ? kLarge : 200 + 37 * i, i), i % 5 == 0 ? 0 : 8);
  }
  entries.emplace_back("../evil.txt", "evil", 8);
  entries.emplace_back("b/c/f1.txt", "the later twin", 8);
  entries.emplace_back("empty.txt", "");
  return entries;
}

std::string Archive() { return BuildZip(Entries()).bytes; }

// The same, with a CRC-32 mismatch half-way: the walk stops there.
std::string Stopping() {
  std::vector<RawEntry> entries = Entries();
  entries[20].crc = 0x12345678;
  return BuildZip(entries).bytes;
}

// What is at the destination before the call.
void Nothing(const fs::path&) {}
// Some of the archive's files with other contents, newer than every entry
// (whose DOS time is 1980), one older, and a directory where a file goes.
void SomeFiles(const fs::path& dest) {
  for (const char* name : {"a/f0.tmp", "b/c/f4.tmp", "f2.txt", "b/c/f1.txt"}) WriteFile(dest / name, "old");
  const fs::path older = dest / "a/f3.txt";
  WriteFile(older, "older");
  fs::last_write_time(older, fs::last_write_time(older) - std::chrono::hours(24 * 365 * 60));
  fs::create_directories(dest / "f5.txt");
}

struct Row {
  const char* label;
  std::string (*archive)();
  void (*prepare)(const fs::path& dest);
  std::vector<std::string> included;  // patterns an entry must match one of (none: every entry)
  std::vector<std::string> excluded;  // substrings that leave an entry out
  bool keepExisting = false;
  bool replaceOnlyOlder = false;
  bool onlyExisting = false;
  bool stream = false;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.label; }

// What one walk printed, returned, told the host and left.
struct Outcome {
  int result = 99;
  std::string printed;
  std::vector<std::string> asked;  // the names the selection was asked of, in order
  std::vector<std::string> kept, absent, failed;
  std::string streamed;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> tree;
};

bool Matches(const std::string& name, const std::string& pattern) {
  // A pattern "P*" matches names starting with P, any other the name alone.
  if (!pattern.empty() && pattern.back() == '*') return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return name == pattern;
}

Outcome Walk(const Row& row, const char* threads, const std::string& archive, const fs::path& dest) {
  Outcome outcome;
  zrvarn::ExtractionOptions options;
  if (!row.included.empty() || !row.excluded.empty()) {
    options.selects = [&row, &outcome](const std::string& name) {
      outcome.asked.push_back(name);
      bool chosen = row.included.empty();
      for (const std::string& pattern : row.included) chosen = chosen || Matches(name, pattern);
      for (const std::string& part : row.excluded) chosen = chosen && name.find(part) == std::string::npos;
      return chosen;
    };
  }
  options.keepExisting = row.keepExisting;
  options.replaceOnlyOlder = row.replaceOnlyOlder;
  options.onlyExisting = row.onlyExisting;
  options.keepGoing = true;
  options.keptExisting = [&outcome](const std::string& path) { outcome.kept.push_back(path); };
  options.absentPassedOver = [&outcome](const std::string& path) { outcome.absent.push_back(path); };
  options.entryFailed = [&outcome](const std::string& name) { outcome.failed.push_back(name); };
  zrvarn::UniqueFile stream(row.stream ? std::tmpfile() : nullptr);
  options.dataOut = stream.get();
  const std::string destination = zrvarn::test::PathString(dest) + "/";
  zrvarn::test::SetThreads(threads);
  outcome.printed = zrvarn::test::CaptureStdout([&] {
    outcome.result = zrvarn::ArchiveExtractor().Walk(archive.c_str(), row.stream ? nullptr : destination.c_str(),
                                                     nullptr, &options);
  });
  zrvarn::test::SetThreads(zrvarn::test::StartingThreads());
  for (std::string* text : {&outcome.printed}) {
    for (size_t at = text->find(destination); at != std::string::npos; at = text->find(destination, at)) {
      text->replace(at, destination.size(), "<dest>/");
    }
  }
  for (std::vector<std::string>* paths : {&outcome.kept, &outcome.absent}) {
    for (std::string& path : *paths) path = path.substr(destination.size());
  }
  if (stream) {
    std::rewind(stream.get());
    for (int c = std::fgetc(stream.get()); c != EOF; c = std::fgetc(stream.get())) outcome.streamed += static_cast<char>(c);
  }
  if (fs::exists(dest)) {
    outcome.tree = zrvarn::test::ListTree(dest);
    outcome.files = zrvarn::test::ReadTree(dest);
  }
  return outcome;
}

class ChosenEntries : public testing::TestWithParam<Row> {};

TEST_P(ChosenEntries, GiveTheOutcomeOfOneThread) {
  const Row& row = GetParam();
  TempDir dir;
  const std::string archive = dir / "in.zip";
  WriteFile(dir.path() / "in.zip", row.archive());
  const bool stops = row.archive == Stopping;
  Outcome one;
  const std::vector<const char*> counts = zrvarn::test::ComparedThreadCounts();
  for (const char* threads : counts) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const fs::path dest = dir.path() / ("t" + std::string(threads));
    fs::create_directories(dest);
    row.prepare(dest);
    Outcome outcome = Walk(row, threads, archive, dest);
    EXPECT_EQ(zrvarn::test::TemporaryFiles(dest), std::vector<std::string>{});
    // Asked once per entry; past an entry that stops the walk, workers may have asked ahead.
    std::map<std::string, int> asked;
    for (const std::string& name : outcome.asked) ++asked[name];
    for (const auto& [name, times] : asked) EXPECT_LE(times, name == "b/c/f1.txt" ? 2 : 1) << name;
    if (threads == counts.front()) {
      one = std::move(outcome);
      continue;
    }
    EXPECT_EQ(outcome.result, one.result);
    EXPECT_EQ(outcome.printed, one.printed);
    EXPECT_EQ(outcome.kept, one.kept);
    EXPECT_EQ(outcome.absent, one.absent);
    EXPECT_EQ(outcome.failed, one.failed);
    EXPECT_EQ(outcome.tree, one.tree);
    EXPECT_TRUE(outcome.files == one.files) << "the files' bytes differ";
    EXPECT_TRUE(outcome.streamed == one.streamed) << "the streamed bytes differ";
    if (!stops) {
      EXPECT_EQ(outcome.asked, one.asked);
    }
  }
  // The rows do what they say at one thread too.
  if (!row.included.empty() || !row.excluded.empty()) {
    EXPECT_FALSE(one.asked.empty());
  }
  if (row.keepExisting && row.prepare == SomeFiles) {
    EXPECT_FALSE(one.kept.empty());
  }
  if (row.stream) {
    EXPECT_FALSE(one.streamed.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ChosenEntries,
    testing::Values(Row{"most_chosen", Archive, Nothing, {}, {".tmp"}},
                    Row{"all_chosen_by_patterns", Archive, Nothing, {"a/*", "b/*", "f*", "e*", "../*"}, {}},
                    Row{"few_chosen", Archive, Nothing, {"b/c/*"}, {"f1"}},
                    Row{"chosen_over_files", Archive, SomeFiles, {}, {"f1"}},
                    Row{"chosen_until_a_stop", Stopping, Nothing, {}, {".tmp"}},
                    Row{"keep_existing_into_nothing", Archive, Nothing, {}, {}, true},
                    Row{"keep_existing_over_files", Archive, SomeFiles, {}, {}, true},
                    Row{"keep_existing_chosen", Archive, SomeFiles, {"a/*", "f*"}, {}, true},
                    Row{"keep_existing_until_a_stop", Stopping, SomeFiles, {}, {}, true},
                    Row{"update_into_nothing", Archive, Nothing, {}, {}, false, true},
                    Row{"update_over_files", Archive, SomeFiles, {}, {}, false, true},
                    Row{"freshen_over_files", Archive, SomeFiles, {}, {}, false, true, true},
                    Row{"freshen_into_nothing", Archive, Nothing, {}, {}, false, true, true},
                    Row{"streamed_chosen", Archive, Nothing, {}, {".tmp"}, false, false, false, true},
                    Row{"streamed_until_a_stop", Stopping, Nothing, {"b/*", "f*"}, {}, false, false, false, true}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

}  // namespace
