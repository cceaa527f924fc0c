// extraction_options.h -- what a host of the library's own walk may ask of it beyond the export's extraction.
//
// The export extracts every entry and nothing more (ArchiveExtractor::Extract,
// no options). The command-line tool runs the same walk and entry step with
// these options, so that its features go through every rule of extraction:
// names, unsafe names, the overlap ledger, replacement, the decoders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace zrvarn {

class EntryDecryption;

// Which entries are extracted, and under which paths.
struct EntryChoice {
  // The entries to extract, asked with each name as extraction decodes it
  // (entry_names::OutputName), once per entry on the walk's thread; empty:
  // every entry. With workers it is asked as the walk's look-ahead reads
  // the entry's record, before the walk reaches the entry: then also of
  // entries after one at which the walk stops (a host that counts what it
  // selected reads the counts of a walk that went to the end). A record
  // that the walk reads under another name than the look-ahead did (the
  // archive changed meanwhile) is asked once more, with the walk's name.
  // An entry not selected writes nothing and prints nothing,
  // but a file entry's span is still judged by the overlap ledger, and
  // admitted when it passes, so that a selected entry overlapping it is
  // refused as it would be in a whole extraction.
  std::function<bool(const std::string& name)> selects;
  // Every file goes directly below the destination under the last part of
  // its name (the whole name is judged for safety); a directory entry
  // makes nothing. Two entries of one last name meet as two of one name do.
  bool junkPaths = false;
};

// What becomes of what is already at an output path.
struct ExistingFiles {
  // An existing file (anything at the output path, a link included) is
  // never replaced: the entry is passed over without a line, after its
  // name and span were judged, and keptExisting, when set, is told its
  // output path. Off: replaced only by a whole, correct entry.
  bool keepExisting = false;
  std::function<void(const std::string& path)> keptExisting;
  // An existing file is replaced only by an entry modified later than it
  // (the entry's time as restoreTimesAndModes restores it, the file's in
  // whole seconds, a link followed): one as new or newer, or any file when
  // the entry has no time, is kept as keepExisting keeps it. A dangling
  // link counts as older.
  bool replaceOnlyOlder = false;
  // Nothing is made where nothing is: a file entry whose output path is
  // free is passed over without a line after its name and span were judged
  // (absentPassedOver, when set, is told its output path), and a directory
  // entry makes nothing.
  bool onlyExisting = false;
  std::function<void(const std::string& path)> absentPassedOver;
  // True when something already at an output path may keep an entry from being written.
  bool JudgesExisting() const { return keepExisting || replaceOnlyOlder || onlyExisting; }
};

// What the host is told as the walk goes, on the walk's thread.
struct WalkReports {
  // Told the name of each entry that was not extracted whole (failed or
  // skipped).
  std::function<void(const std::string& name)> entryFailed;
  // Told the output path of each file written whole and each directory of a
  // directory entry.
  std::function<void(const std::string& path)> wrote;
  // Set: what the walk read of the whole archive, for the host's summary,
  // so that it need not read the central directory again. known turns true
  // once the walk stepped through every central record (each read whole)
  // to the directory's end: then entries counts them, uncompressedBytes sums
  // the sizes they give, and archiveBytes is the archive file's size.
  struct Totals {
    bool known = false;
    uint64_t entries = 0;
    uint64_t uncompressedBytes = 0;
    uint64_t archiveBytes = 0;
  };
  Totals* totals = nullptr;
};

struct ExtractionOptions : EntryChoice, ExistingFiles, WalkReports {
  // Set: the data of the file entries go to this stream, one entry after
  // the other in the walk's order, and nothing is written to disk; the
  // destination is unused. Every check applies, and a failure stops the
  // walk as in extraction, the bytes of the failing entry sent so far
  // included (a CRC-32 is known only at the end).
  std::FILE* dataOut = nullptr;
  // Each file written whole gets the modification time and, from Unix
  // hosts, the permission bits that the archive records for it, and each
  // directory entry's directory gets them after the walk (entry_metadata.h).
  bool restoreTimesAndModes = false;
  // A file entry made on a Unix host whose mode is a symbolic link's
  // (IsLinkEntry, entry_metadata.h) becomes a symbolic link holding its data
  // as the target, where the platform makes links (natively; on Windows
  // such an entry stays a regular file, as without this option). A link
  // whose target is absolute or leads outside the destination is refused,
  // and so is every later entry below a link that the call made
  // (claimed_paths.h). Off: every file entry is a regular file.
  bool makeLinks = false;
  // The walk goes on past an entry that fails for what it holds or where it
  // goes (damaged data or header, a method or encryption not decoded, a
  // CRC-32 mismatch, a failed read or write), as past an unsafe or
  // overlapping one; it still stops when memory runs out or the central
  // directory cannot be read on. Off: it stops at the first such entry.
  bool keepGoing = false;
  // Set: encrypted entries are decrypted through it (archive/entry_decryption.h),
  // on the walk's thread and the workers' at once; it outlives the walk. A
  // wrong password skips the entry with its line, and an authentication
  // code that does not match stops the walk as a CRC-32 mismatch does.
  // Null (the export): every encrypted entry is refused, as a method not
  // decoded is.
  const EntryDecryption* decryption = nullptr;
};

}  // namespace zrvarn
