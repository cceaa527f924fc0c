// entry_jobs.h -- the jobs that the extraction pipeline hands to its workers, and who writes what of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "entry_pipeline.h"

namespace zrvarn {

// One entry handed to a worker, of one of two kinds (Kind): a decoding job
// hands the entry's decoded bytes to the walk in chunks (EntryBlocks); a
// writing job makes the entry's file itself and hands the walk what it made
// (TakeWritten). Each field is marked with the thread that writes it. What
// a worker writes it writes before it puts a chunk or returns, and the
// calling thread reads it after it took that chunk or saw the job done: the
// pipeline's lock orders the two.
struct EntryPipeline::Job : OrderedPipeline::Job {
  enum class Kind { kDecode, kWrite };
  Job(Kind k, uint64_t i, const entry_records::CentralRecord& c) : kind(k), index(i), central(c) {}
  // Fixed by the calling thread when it is submitted.
  const Kind kind;
  const uint64_t index;
  const entry_records::CentralRecord central;
  uint64_t dataStart = 0;  // the worker's: where it found the entry's data
};

struct EntryPipeline::DecodeJob final : Job {
  DecodeJob(uint64_t i, const entry_records::CentralRecord& c) : Job(Kind::kDecode, i, c) {}
  // The worker's: whether it found the data (at dataStart), and how they
  // ended, after delivered bytes of that CRC-32.
  bool located = false;
  EntryStream::Status end = EntryStream::Status::kEnd;
  uint64_t delivered = 0;
  uint32_t crc = 0;
};

// A writing job goes through these states, each moved on by one thread:
//  - handed out (the calling thread, Advance): in writing_, walkState kAhead;
//  - worked (its worker): waits for the walk (a replacement's new file
//    only), finds the data, creates the output and writes it, then sets
//    outcome; the job is done;
//  - settled (the calling thread, once the job is done or the workers are
//    joined): taken (DoneWithWritten) or removed (RemoveFiles);
//  - forgotten (the calling thread): out of writing_ once every job before
//    it is settled too (ForgetSettled), or when the workers stop.
// The calling thread sets abandoned at any time before the job is settled
// (it will not take the output); the worker gives up at its next look.
struct EntryPipeline::WriteJob final : Job {
  WriteJob(uint64_t i, const entry_records::CentralRecord& c, std::string path, bool lookFor)
      : Job(Kind::kWrite, i, c), outputPath(std::move(path)), lookForExisting(lookFor) {}
  enum class Outcome {
    kLeftToWalk,  // nothing of it stands, or what does is to be removed: the walk writes the entry
    kWritten,     // written holds the output
    kFailed,      // a write or close failed, or the disk was full: the workers stop and the walk writes it
  };
  enum class WalkState {
    kAhead,    // not yet settled: what it made may still be taken or removed
    kTaken,    // the walk took the output
    kRemoved,  // what the worker made is removed
  };
  // Fixed by the calling thread when it is submitted.
  const std::string outputPath;
  const bool lookForExisting;
  Outcome outcome = Outcome::kLeftToWalk;  // the worker's
  // The worker's until the job is done, then the calling thread's.
  // written.inPlace and inPlaceId, and madeDirectories, are set while the
  // worker shares making_, and read by the calling thread while it holds
  // making_ alone (ReachesAhead).
  Written written;
  std::vector<MadeDirectory> madeDirectories;  // shortest first
  std::atomic<bool> abandoned{false};  // the calling thread's; read by the worker
  WalkState walkState = WalkState::kAhead;  // the calling thread's
  bool settled() const { return walkState != WalkState::kAhead; }
};

}  // namespace zrvarn
