// entry_pipeline.h -- entries' data decoded on worker threads ahead of the walk, taken in its order.
//
// Extraction mirrors packing (tree_packer.h) on the same OrderedPipeline.
// The calling thread walks the central directory as before and does
// everything that can be seen: names, the overlap ledger, the unsafe-name
// rule, the outputs, directories, writing, replacement, every line. Ahead of
// it, the pipeline reads the central records that follow and hands each file
// entry's record to the workers, which find its data behind its local header
// and decode them, each through an ArchiveReader of its own. The streams of
// those readers are opened on the calling thread through the open hook when
// the pipeline starts.
//
// What a worker decodes is only a guess at what the walk will write: the walk
// takes it (EntryBlocks) only for the entry it stands on, with the same
// record and the same data start, and else decodes the entry itself. Jobs of
// entries the walk passes over (skipped, refused, or after a stop) are
// dropped with their bytes, so nothing of a later entry ever reaches the
// disk, and whatever workers do, the walk's output is that of one thread.
// Entries whose span the overlap ledger will refuse (entry_spans.h) are not
// handed out at all: the pipeline reads the local header of each record
// ahead and keeps a ledger of its own over the same spans as the walk's, so
// that a thousand records on one entry cost the workers nothing. It only
// guesses (the walk also refuses unsafe names, which the pipeline does not
// look at, and their spans are then not in the walk's ledger): the walk
// judges each entry itself, and decodes what it accepts and the workers did
// not.
//
// Writing ahead: when the call extracts to a destination (no check, no
// stream, no paths dropped, nothing freshened), a worker also makes the file of
// an entry whose name stands apart from every earlier one (write_order.h).
// It makes only what cannot be another name's: through the output tree
// (output_tree.h), which follows no link and crosses no mount point, it
// creates the file exclusively, with the directories it needs, or, when the
// destination held files, writes a replacement's new file beside an existing
// regular file (replacement_file.h). Anything else at the path or on the way
// (a link, a mount, a directory, a device) leaves the entry to the walk. The
// walk keeps every decision and every line: at its turn it takes the
// finished output (TakeWritten), checks size and CRC-32, moves a replacement
// over the old file, and prints what one thread would print. Where the host
// keeps existing files or replaces only older ones, workers write ahead
// only into a destination that was missing or empty, where each file is
// created exclusively: a file a worker made means nothing was at the path
// when the walk reaches the entry (the walk would have stopped the workers
// had one of its own outputs reached it), so the walk, as one thread,
// writes the entry, and takes the worker's file before it looks at the
// path. Into a destination that held files they decode only: looking at
// each path ahead of the walk cost more than it saved, every path twice.
//
// Selection: with the host's selection (SetSelection), the look-ahead asks
// it of each entry's decoded name on the calling thread, once per entry, as
// it reads the entry's record ahead of the walk; the walk takes the verdict
// (SelectedAhead) instead of asking again. An entry not selected is not
// handed out: its span alone goes before the look-ahead's ledger, as the
// walk's passes it over. The records read ahead of the walk are bounded
// (kMaxRecordsAhead), so that a selection of few entries keeps few verdicts.
//
// Files and directories that workers made are known by identity until the
// walk takes them. When the walk makes a file or a directory of its own, it
// holds the workers' making off (HoldMaking) and asks whether its path
// reaches one of them under another name (ReachesAhead: through a link, a
// mount, or a spelling that the file system folds together); then the
// workers are stopped and the walk goes on alone, as one thread would.
// Nothing of a later entry outlives the walk: the output of an entry the
// walk passes over is removed before the walk goes on, and when the call
// ends or the workers stop, every output not taken is removed, with the
// directories that the workers made for it unless the walk made or found
// them too (a directory is only ever removed when empty). Removal is by
// identity, through the output tree: what someone swapped in meanwhile stays.
// A worker that could not make its output, or ran out of memory, leaves the
// entry to the walk, which writes it itself; one whose write or close failed,
// or that found the disk full, has the workers stopped, every output ahead
// removed, and the entry written again by the walk, so that the disk is in
// the state one thread would have left. Files made ahead are in the record
// of live temporary files (temporary_files.h) until the walk takes them, so
// that a host ending on a signal removes them too; and a worker makes a
// replacement's new file only once the walk stands less than kMaxAhead
// entries before it, so that a kill leaves few hidden files behind.
//
// The decoders of the workers and of the walk share one memory budget
// (decoding/memory_budget.h): the walk's entry is never refused its memory,
// and a worker ahead of it waits for memory, or for the walk to reach its
// entry. A worker whose decoder still runs out of memory (the heap, not the
// budget) leaves its entry to the walk, which decodes it again itself. When
// the walk's own decoder then runs out of memory while workers hold theirs,
// the workers are stopped (their jobs dropped, the threads joined, their
// memory given back) and the walk decodes the entry once more, as one
// thread would have; the rest of the call runs on the calling thread.
//
// Memory: decoded bytes not yet written are bounded by kInFlightBytes (and
// kEntryBytes for the entry being written), the
// entry being written streams through its worker whatever its size, and at
// most kMaxPendingEntries entries are handed out ahead of the walk: when
// fewer than half that many are left, the next ones go out in one batch,
// so that a worker is woken once per batch rather than once per entry.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <string>
#include <vector>

#include <ioapi.h>

#include "src/common/ordered_pipeline.h"
#include "src/common/archive_reader.h"
#include "src/extract/archive/directory_cursor.h"
#include "src/extract/archive/entry_data.h"
#include "src/extract/archive/entry_records.h"
#include "src/extract/archive/entry_spans.h"
#include "src/extract/decoding/memory_budget.h"
#include "src/extract/names/made_paths.h"
#include "src/extract/output/replacement_file.h"
#include "src/platform/output_tree.h"
#include "src/platform/platform.h"
#include "src/platform/temporary_files.h"
#include "write_order.h"

namespace zrvarn {

class EntryPipeline {
 public:
  static constexpr size_t kInFlightBytes = 32u << 20;
  // Of the entry being written: when it decodes faster than it is written
  // it waits for the disk rather than filling the bound.
  static constexpr size_t kEntryBytes = 2u << 20;
  static constexpr size_t kMaxPendingEntries = 512;
  // An entry of fewer decoded bytes is decoded by the walk rather than handed
  // to a worker to decode: handing it over and taking it back costs the walk
  // more (a few locks, a wake-up) than its decoding (20,000 entries of 50 to
  // 500 bytes: a check, or -p, took 1.6 times as long with workers).
  static constexpr uint64_t kWalkDecodes = 2048;
  // When writing ahead: a job costs no decoded bytes then, and the more
  // directories the jobs ahead span, the fewer workers wait for one another
  // on a directory's lock (file systems create one file at a time in a
  // directory). Workers take them spread over their directories: each
  // directory's first, then each one's second, and so on.
  static constexpr size_t kMaxPendingWrites = 4096;
  // Of the central records read ahead of the walk, whatever was handed out
  // of them: the verdicts of a selection are kept for as many.
  static constexpr uint64_t kMaxRecordsAhead = 4 * kMaxPendingWrites;
  // How far ahead of the walk a worker makes a replacement's new file: each
  // one made and not yet moved is left behind, hidden, when the process is
  // killed. (Files in place, the archive's own files that the walk would
  // make too, are not held back: bounding them as closely cost a fifth of
  // the time of many small files.) A worker that waits is woken once a
  // quarter more fit. Jobs are spread over their directories within each
  // run of kSpreadRun entries only, shorter than the distance at which a
  // worker waits, so that a worker waiting for the walk never waits on a
  // job that no worker took.
  static constexpr uint64_t kMaxAhead = 64;
  static constexpr uint64_t kSpreadRun = 32;
  static_assert(kSpreadRun < kMaxAhead - kMaxAhead / 4, "a run fits below the waiting distance");
  static constexpr size_t kMaxHeldFiles = 64;
  static constexpr size_t kReaderWindowSize = 64 * 1024;
  // The local headers of entries of kNearHeaders compressed bytes or more
  // are read through a reader of this small window, on an unbuffered
  // stream (HeaderDefinition): a window as large as the others' would read
  // every large entry's data too, twice the archive on the calling thread
  // with the walk's own reader. Those of smaller entries, whose headers lie
  // close together, go through a reader of the usual window, which holds
  // many of them.
  static constexpr size_t kHeaderWindowSize = 1024;
  static constexpr uint64_t kNearHeaders = 16 * 1024;
  // What the walk needs of the address space besides its decoder (up to
  // decoding::kLargestDecoderMemory) and the bytes in flight: its names, jobs,
  // records and buffers; and what a worker needs besides its thread
  // (platform::ThreadAddressSpace): its reader's window, an entry's
  // buffers, an output file's buffer, a small decoder.
  static constexpr uint64_t kWalkAddressSpace = 16u << 20;
  static constexpr uint64_t kWorkerAddressSpace = 1u << 20;
  // Descriptors kept free: for the walk's output file, a replacement's new
  // file and the old one, and directories it opens, and the destination's
  // directory that the call and the output tree hold; for each worker's
  // output file, the file it has just made and the directory it makes it in
  // (output_tree.h).
  static constexpr unsigned kWalkDescriptors = 8;
  static constexpr unsigned kWorkerDescriptors = 4;

  // The jobs handed to workers: each decodes its entry for the walk
  // (DecodeJob) or writes its file (WriteJob), as Job::kind tells.
  struct Job;
  struct DecodeJob;
  struct WriteJob;

  // Where the central records lie (directory_layout.h); directoryStart is
  // where the directory begins in the file, which no entry's span may reach
  // (the walk's ledger's bound).
  using Directory = central_directory::Layout;

  // Where workers write ahead: destination is the prefix to which names are
  // appended (as the walk appends them); lookForExisting tells that the
  // destination held files when the call began; made is the walk's record,
  // whose directories are never removed; makesLinks tells that link entries
  // become links (ExtractionOptions::makeLinks), which the walk makes itself:
  // such an entry is never written ahead, and its name still counts as a
  // file's in the write order, so that nothing below it is written ahead.
  struct Writes {
    std::string destination;
    bool lookForExisting = true;
    const MadePaths* made = nullptr;
    bool makesLinks = false;
  };

  // What a worker made of an entry that it wrote: its data ended (kEnd) or
  // turned out damaged (kDamaged) after delivered bytes of that CRC-32, in
  // the file at the output path (replacement null) or in a replacement's new
  // file, which the walk moves over the old one when the data are whole and
  // correct.
  struct Written {
    EntryStream::Status end = EntryStream::Status::kEnd;
    uint64_t delivered = 0;
    uint32_t crc = 0;
    std::unique_ptr<ReplacementFile> replacement;
    std::string inPlace;  // the file made at the output path, removed unless taken
    platform::FileId inPlaceId;
    temporary_files::Slot* recorded = nullptr;  // its record among the live files
  };

  // A pipeline of threads workers, or null when threads is 1 or less, or no
  // worker or stream could be had (the walk then decodes every entry itself).
  // With writes, workers write ahead as above.
  static std::unique_ptr<EntryPipeline> Start(const zlib_filefunc64_def& definition, const std::string& zipPath,
                                              unsigned threads, const Directory& directory,
                                              std::optional<Writes> writes = std::nullopt);
  // Encrypted entries are handed out too, their workers' streams decrypting
  // them through decryption (which outlives the pipeline); set before the
  // first Advance. Without it they are left to the walk, which refuses them.
  void DecryptWith(const EntryDecryption* decryption) { decryption_ = decryption; }
  // As Finish.
  ~EntryPipeline();
  EntryPipeline(const EntryPipeline&) = delete;
  EntryPipeline& operator=(const EntryPipeline&) = delete;

  // The host's selection (ExtractionOptions::selects), asked of each entry
  // read ahead of the walk; before the first Advance. selects outlives the
  // pipeline.
  void SetSelection(const std::function<bool(const std::string& name)>* selects) { selects_ = selects; }
  // The walk checks the entries (entry_check.h) and takes none of their
  // bytes: workers decode each entry whole, queueing nothing, and hand the
  // walk how its data ended, their size and CRC-32. Before the first Advance.
  void CheckOnly() { checkOnly_ = true; }
  // The selection's verdict on entry index of that name, when it was asked
  // ahead of the walk (after Advance(index); the verdicts of earlier entries
  // are dropped); nullopt when it was not, and the walk asks it itself.
  // Valid after StopWorkers too: the selection is asked once per entry.
  std::optional<bool> SelectedAhead(uint64_t index, const std::string& name);

  // The walk stands on entry index (0 for the first record): jobs of earlier
  // entries are dropped, and entries ahead are handed out up to the bounds.
  void Advance(uint64_t index);

  // The job that decodes entry index as central describes it, now the head
  // of the pipeline; null when there is none (an output a worker wrote for
  // the entry is removed first: the walk writes it).
  std::shared_ptr<DecodeJob> Claim(uint64_t index, const entry_records::CentralRecord& central);

  // The output a worker made for entry index, described by central, its
  // data at dataStart, going to outputPath, once the worker is done with it;
  // null when the walk is to write the entry itself (no worker wrote it, or
  // the worker could not, and what it made is gone again). The walk ends
  // with it by DoneWithWritten, which removes the head, keeping the file in
  // place; a replacement's new file goes with its object unless moved.
  Written* TakeWritten(uint64_t index, const entry_records::CentralRecord& central, uint64_t dataStart,
                       const std::string& outputPath);
  void DoneWithWritten();
  // Moves the new file of a replacement over the old file, as
  // ReplacementFile::Replace, the old file's storage then freed on a worker
  // (platform::FileHold) while there are workers: for many files of an
  // existing tree that is most of the walk's time.
  bool Replace(ReplacementFile& replacement);

  // For the walk, before it makes a file or a directory itself while workers
  // may make theirs: no worker makes anything while the hold lives. Released
  // before StopWorkers.
  std::unique_lock<std::shared_mutex> HoldMaking();
  // Under that hold: true when the walk's output path (a file's, or a
  // directory's ending in a separator) reaches, on the way or at its end, a
  // file or a directory that workers made ahead for another name.
  bool ReachesAhead(const std::string& path);

  OrderedPipeline& pipeline() { return *pipeline_; }
  // For the walk's read of the local header of an entry of central's
  // compressed size, whose data workers decode: for a large one a reader of
  // a small window (kHeaderWindowSize), so that the walk does not read the
  // data too; else near, the walk's own. The calling thread's.
  ArchiveReader& HeadersOfWalk(const entry_records::CentralRecord& central, ArchiveReader& near) {
    return central.compressedSize < kNearHeaders ? near : walkHeaders_;
  }
  // What a decoder of entry index counts its memory against.
  decoding::MemoryShare MemoryOf(uint64_t index) {
    return decoding::MemoryShare{&budget_, index, splitThreads_};
  }

  // Drops every job and joins the workers, whose memory is then given back,
  // and removes every output written ahead that the walk did not take; from
  // now on the walk decodes and writes every entry itself. False when they
  // were stopped already.
  bool StopWorkers();
  // False once StopWorkers ran.
  bool Running() const { return !stopped_; }
  // Stops the workers, and removes the directories made for outputs the
  // walk did not take that are empty now; for the end of the call, before
  // anything is done to directories that were written.
  void Finish();

 private:
  EntryPipeline(const zlib_filefunc64_def& definition, const std::string& zipPath, const Directory& directory,
                std::optional<Writes> writes);
  // Of threads workers, those that fit in the address space left beside
  // what the walk needs alone (all of them when it is not bounded).
  static unsigned WorkersInAddressSpace(unsigned threads);
  // What the decoders of entries ahead of the walk may take, all together,
  // of the address space left once workers threads and what the walk needs
  // alone are counted (UINT64_MAX when it is not bounded): the budget is
  // lowered to it, so that they wait rather than take the walk's room.
  static uint64_t DecodersAddressSpace(unsigned workers);
  // Opens the pipeline's readers and one per worker, up to workers of them,
  // each with its window, keeping kWalkDescriptors and kWorkerDescriptors
  // for each worker free; sets how many replaced files may be held. The
  // workers that got a reader (0 when workers is below two).
  unsigned OpenReaders(const zlib_filefunc64_def& definition, const std::string& zipPath, unsigned workers);
  // What a worker does with a job (entry_work.cpp): decodes its entry, or
  // writes its file.
  void Work(unsigned worker, Job& job);
  // Decodes the job's entry into its output file (see Written).
  void Write(unsigned worker, WriteJob& job);
  // Waits until the walk stands less than kMaxAhead entries before the
  // job's entry, or the job is abandoned.
  void WaitForWalk(unsigned worker, const WriteJob& job);
  // Creates the file of the job's entry: a replacement's new file beside an
  // existing one, else the file in place, its missing directories made
  // (recorded in the job); null with the errno of the failure. The two
  // ways run while the worker shares making_ (making, which the file in
  // place releases once it is recorded).
  FILE* CreateOutput(WriteJob& job);
  FILE* CreateReplacement(WriteJob& job);
  FILE* CreateInPlace(WriteJob& job, std::shared_lock<std::shared_mutex>& making);
  // Removes what the worker made for job (its file, its new file, the
  // directories it made that the walk did not make or find, when empty).
  void RemoveOutput(WriteJob& job);
  // RemoveOutput in two steps, so that many jobs' files go before their
  // directories: the files, the job's directories added to directories;
  // then those directories (emptied).
  using MadeDirectory = std::pair<std::string, platform::FileId>;
  void RemoveFiles(WriteJob& job, std::vector<MadeDirectory>& directories);
  void RemoveDirectories(std::vector<MadeDirectory>& directories);
  // Waits until the head job, one that writes, is done with, and removes its
  // output; then removes it from the pipeline.
  void DiscardWrittenHead();
  // Waits until the head job is done; its worker is then finished with it.
  void WaitForHead();
  // Forgets the writing jobs at the front that are done with.
  void ForgetSettled();
  // Drops the holds on replaced files that Replace handed over.
  void ReleaseReplaced();
  // The order in which workers take jobs: the first job of each directory
  // (that of its output file; the decoding jobs count as one directory),
  // then the second of each, and so on, each round in the jobs' order.
  static std::vector<size_t> SpreadOverDirectories(const std::vector<std::shared_ptr<OrderedPipeline::Job>>& jobs);
  // Reads the next central record ahead; false at the directory's end or a record that cannot be read.
  // When writing ahead or selecting, name is its name as the walk decodes it.
  bool LookAhead(entry_records::CentralRecord& central, bool& fileEntry, std::string& name);
  // Asks the selection of the record just read ahead (index, name) when the
  // walk has not passed it yet (walk), keeping the verdict; true when it is
  // selected, or there is no selection.
  bool SelectAhead(uint64_t index, uint64_t walk, const std::string& name);
  // Judges the span of a file entry that the walk will judge, as the walk's
  // ledger would: true when it is accepted.
  bool AcceptedAhead(const entry_records::CentralRecord& central);

  // Each member is marked with the threads that write it. The calling
  // thread's alone, unless marked otherwise: what workers read of those is
  // fixed before they start, or handed to them with their jobs.
  Directory directory_;
  ArchiveReader records_;  // the central records ahead of the walk
  ArchiveReader headers_;  // their local headers, of the entries under kNearHeaders
  ArchiveReader farHeaders_;  // and of the others
  ArchiveReader walkHeaders_;  // the walk's local headers of entries of kNearHeaders or more (HeadersOfWalk)
  // One per worker, opened on the calling thread, then its worker's.
  std::vector<std::unique_ptr<ArchiveReader>> readers_;
  uint64_t nextIndex_ = 0;  // of the record LookAhead reads next
  central_directory::Cursor cursor_;  // over the records ahead, through records_
  bool directoryDone_ = false;
  bool stopped_ = false;  // StopWorkers ran
  const std::function<bool(const std::string&)>* selects_ = nullptr;
  bool checkOnly_ = false;
  struct Verdict {
    uint64_t index;
    std::string name;
    bool selected;
  };
  std::deque<Verdict> verdicts_;  // of the entries asked ahead, in order
  entry_spans::Ledger ahead_;      // the spans of the entries looked ahead at
  decoding::MemoryBudget budget_;  // of every decoder of the call, the walk's own included; under its own lock
  unsigned splitThreads_ = 1;  // the workers started, set before the first job: what one entry's split may run on
  std::optional<Writes> writes_;
  const EntryDecryption* decryption_ = nullptr;  // DecryptWith
  WriteOrder order_;  // the names looked ahead at, when writing ahead
  // The writing jobs handed out, in order, until their outputs are taken or removed.
  std::deque<std::shared_ptr<WriteJob>> writing_;
  std::vector<MadeDirectory> leftDirectories_;  // made for removed outputs, not empty then
  // Where outputs are made, once the destination's directory is there: set
  // before the first writing job is handed out, then read by the workers.
  std::unique_ptr<platform::OutputTree> tree_;
  // Shared by each worker while it makes a file or a directory and records
  // it; held alone by the walk while it makes its own (HoldMaking).
  std::shared_mutex making_;
  // The entry the walk stands on (the calling thread's), and the workers
  // waiting for it to come within kMaxAhead of their entries.
  std::atomic<uint64_t> walkAt_{0};
  struct Waiter {
    std::mutex mutex;
    std::condition_variable moved;
    std::atomic<uint64_t> until{UINT64_MAX};  // the walk's entry it waits for; its worker's
  };
  std::vector<std::unique_ptr<Waiter>> waiters_;  // one per worker
  std::atomic<unsigned> waitingForWalk_{0};  // the workers'
  // Wakes the workers that wait for the walk to reach index (all: abandoned).
  void WakeWaiters(uint64_t index);
  // Wakes one waiting worker to drop the holds handed over (holdsHanded_).
  void WakeOneWaiter();
  std::atomic<bool> holdsHanded_{false};  // set by the calling thread, cleared by a worker, under replacedMutex_
  struct IdHash {
    size_t operator()(const platform::FileId& id) const {
      return std::hash<uint64_t>()(id.index * 0x9E3779B97F4A7C15ull ^ id.volume);
    }
  };

  // Taken by a worker while it creates a replacement's file, one per
  // directory (by a hash of its path).
  std::array<std::mutex, 64> creationLocks_;
  std::mutex replacedMutex_;
  // Under replacedMutex_: of files replaced by the walk, for a worker to drop.
  std::vector<platform::FileHold> replaced_;
  size_t maxHeld_ = kMaxHeldFiles;  // of replaced_: what the spare descriptors allow
  std::unique_ptr<OrderedPipeline> pipeline_;  // declared last: its workers stop before the readers go
};

// The decoded blocks of the entry the walk writes: a worker's, when the
// pipeline decodes it, else decoded here through reader. As EntryStream.
// Whatever source ends for want of memory, the entry is decoded here again
// (after the workers were stopped, when this thread's own decoder ran out),
// the bytes given already passed over.
class EntryBlocks {
 public:
  EntryBlocks(ArchiveReader& reader, uint64_t dataStart, const entry_records::CentralRecord& central,
              EntryPipeline* pipeline, uint64_t index, const EntryDecryption* decryption = nullptr);
  ~EntryBlocks();
  EntryBlocks(const EntryBlocks&) = delete;
  EntryBlocks& operator=(const EntryBlocks&) = delete;

  EntryStream::Status Start();
  EntryStream::Status Next(const unsigned char*& data, size_t& size);
  uint64_t delivered() const;
  uint32_t crc() const;

 private:
  // Leaves the worker's job and decodes here from the start, passing over
  // the bytes that were given already.
  EntryStream::Status DecodeHere(const unsigned char*& data, size_t& size);
  // True when this thread's decoder that ran out of memory may try again:
  // the workers were running, and are stopped now.
  bool StopWorkersForMemory();
  decoding::MemoryShare Share() const;

  ArchiveReader& reader_;
  const entry_records::CentralRecord central_;
  EntryPipeline* pipeline_;
  const uint64_t index_;
  const uint64_t dataStart_;
  const EntryDecryption* const decryption_;
  std::optional<EntryStream> local_;
  std::shared_ptr<EntryPipeline::DecodeJob> job_;
  OrderedPipeline::Chunks chunks_;
  OrderedPipeline::Chunk current_;
  uint64_t given_ = 0;    // bytes given so far, from the job or from here
  bool checked_ = false;  // the job's data start was compared with the walk's
  bool done_ = false;     // every chunk of the job was taken
};

}  // namespace zrvarn
