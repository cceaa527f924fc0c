// extraction_options.h -- what a host of the library's own walk may ask of it beyond the export's extraction.
//
// The export extracts every entry and nothing more (ArchiveExtractor::Extract,
// no options). The command-line tool runs the same walk and entry step with
// these options, so that its features go through every rule of extraction:
// names, unsafe names, the overlap ledger, replacement, the decoders.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace zrvarn {

struct ExtractionOptions {
  // The entries to extract, asked with each name as extraction decodes it
  // (entry_names::OutputName), once per entry on the walk's thread; empty:
  // every entry. An entry not selected writes nothing and prints nothing,
  // but a file entry's span is still judged by the overlap ledger, and
  // admitted when it passes, so that a selected entry overlapping it is
  // refused as it would be in a whole extraction.
  std::function<bool(const std::string& name)> selects;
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
  // Every file goes directly below the destination under the last part of
  // its name (the whole name is judged for safety); a directory entry
  // makes nothing. Two entries of one last name meet as two of one name do.
  bool junkPaths = false;
  // True when something already at an output path may keep an entry from being written.
  bool JudgesExisting() const { return keepExisting || replaceOnlyOlder || onlyExisting; }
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
  // The walk goes on past an entry that fails for what it holds or where it
  // goes (damaged data or header, a method or encryption not decoded, a
  // CRC-32 mismatch, a failed read or write), as past an unsafe or
  // overlapping one; it still stops when memory runs out or the central
  // directory cannot be read on. Off: it stops at the first such entry.
  bool keepGoing = false;
  // Told the name of each entry that was not extracted whole (failed or
  // skipped), on the walk's thread.
  std::function<void(const std::string& name)> entryFailed;
  // Told the output path of each file written whole and each directory of a
  // directory entry, on the walk's thread.
  std::function<void(const std::string& path)> wrote;
};

}  // namespace zrvarn
