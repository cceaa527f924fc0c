// entry_work.cpp -- what a worker of the extraction pipeline does with a job: decode its entry, or write its file.
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "entry_jobs.h"
#include "entry_pipeline.h"
#include "src/common/handles.h"
#include "src/extract/decoding/entry_decoder.h"
#include "src/extract/names/entry_names.h"
#include "src/extract/output/output_buffer.h"
#include "src/platform/platform.h"
#include "src/platform/temporary_files.h"
#include "src/boundary/tool_library.h"

namespace zrvarn {
namespace {

// A failure that the state of the disk may explain: another thread's output
// may have taken the room that one thread would have had.
bool DiskIsFull(int error) {
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC;
}

}  // namespace

void EntryPipeline::Work(unsigned worker, Job& work) {
  ReleaseReplaced();
  if (work.kind == Job::Kind::kWrite) {
    Write(worker, static_cast<WriteJob&>(work));
    return;
  }
  DecodeJob& job = static_cast<DecodeJob&>(work);
  ArchiveReader& reader = *readers_[worker];
  EntryLocation location;
  if (!LocateEntryData(reader, directory_.bytesBefore, job.central, location)) {
    job.end = EntryStream::Status::kReadFailed;
    return;
  }
  job.located = true;
  job.dataStart = location.dataStart;
  try {
    EntryStream data(reader, location.dataStart, job.central, MemoryOf(job.index));
    EntryStream::Status status = data.Start();
    while (status == EntryStream::Status::kData) {
      const unsigned char* block = nullptr;
      size_t size = 0;
      status = data.Next(block, size);
      if (status == EntryStream::Status::kData && !pipeline_->Put(job, block, size)) {
        // Dropped, or no memory for the chunk: the walk decodes it itself if it still wants it.
        job.end = EntryStream::Status::kNoMemory;
        return;
      }
    }
    job.end = status;
    job.delivered = data.delivered();
    job.crc = data.crc();
  } catch (const std::bad_alloc&) {
    job.end = EntryStream::Status::kNoMemory;
  }
}

void EntryPipeline::Write(unsigned worker, WriteJob& job) {
  // A replacement's new file (in a destination that held files) is made
  // at most kMaxAhead entries before the walk.
  if (job.lookForExisting && job.index >= walkAt_.load() + kMaxAhead) WaitForWalk(worker, job);
  ArchiveReader& reader = *readers_[worker];
  EntryLocation location;
  if (job.abandoned || !LocateEntryData(reader, directory_.bytesBefore, job.central, location)) return;
  job.dataStart = location.dataStart;
  try {
    EntryStream data(reader, location.dataStart, job.central, MemoryOf(job.index));
    const unsigned char* block = nullptr;
    size_t size = 0;
    // As the walk does, the decoder gets its first input before the file
    // exists: data that ask for what is not decoded leave nothing behind.
    EntryStream::Status status = data.Start();
    if (status == EntryStream::Status::kData) status = data.Next(block, size);
    if (status != EntryStream::Status::kData && status != EntryStream::Status::kEnd &&
        status != EntryStream::Status::kDamaged) {
      return;
    }
    std::unique_ptr<char[]> buffer;  // declared first: released after the file is closed
    UniqueFile inPlace;
    FILE* const stream = CreateOutput(job);
    if (stream == nullptr) {
      if (DiskIsFull(errno)) job.outcome = WriteJob::Outcome::kFailed;
      return;
    }
    if (job.written.replacement == nullptr) inPlace.reset(stream);
    buffer = SizeOutputBuffer(stream, job.central.uncompressedSize);
    bool failed = false;
    for (; status == EntryStream::Status::kData && !job.abandoned; status = data.Next(block, size)) {
      // The error indicator is asked too, as the walk asks it.
      if (std::fwrite(block, size, 1, stream) != 1 || std::ferror(stream)) {
        failed = true;
        break;
      }
    }
    const bool closed = job.written.replacement ? job.written.replacement->Close() : std::fclose(inPlace.release()) == 0;
    if (failed || !closed) {
      job.outcome = WriteJob::Outcome::kFailed;
      return;
    }
    // Out of memory, a read that failed, or dropped: the walk writes it again.
    if (job.abandoned || (status != EntryStream::Status::kEnd && status != EntryStream::Status::kDamaged)) return;
    job.written.end = status;
    job.written.delivered = data.delivered();
    job.written.crc = data.crc();
    job.outcome = WriteJob::Outcome::kWritten;
  } catch (const std::bad_alloc&) {
    job.outcome = WriteJob::Outcome::kLeftToWalk;
  }
}

void EntryPipeline::WaitForWalk(unsigned worker, const WriteJob& job) {
  // A worker waiting is woken once a quarter more fit, so that the walk
  // wakes one every few entries rather than at each. While it waits, a
  // worker still drops the holds on replaced files that the walk hands
  // over: their storage is freed here, not in the walk.
  constexpr uint64_t slack = kMaxAhead / 4;
  const auto ready = [&] { return job.index + slack < walkAt_.load() + kMaxAhead || job.abandoned; };
  Waiter& waiter = *waiters_[worker];
  while (!ready()) {
    ReleaseReplaced();
    std::unique_lock<std::mutex> lock(waiter.mutex);
    waiter.until.store(job.index + slack - kMaxAhead + 1);
    ++waitingForWalk_;
    waiter.moved.wait(lock, [&] { return ready() || holdsHanded_.load(); });
    --waitingForWalk_;
    waiter.until.store(UINT64_MAX);
  }
}

FILE* EntryPipeline::CreateOutput(WriteJob& job) {
  const std::string& path = job.outputPath;
  const platform::OutputTree& tree = *tree_;
  std::shared_lock<std::shared_mutex> making(making_);
  if (job.lookForExisting) {
    platform::OutputTree::Found found = platform::OutputTree::Found::kNothing;
    const int reached = tree.Inspect(path, found);
    if (reached == 0 && found == platform::OutputTree::Found::kWritableFile) return CreateReplacement(job);
    // Only a file the worker creates is written in place, as only such a
    // file may be removed again: a link, a device, a read-only file or a
    // directory at the path is the walk's to meet.
    if (reached == 0 && found != platform::OutputTree::Found::kNothing) {
      errno = EEXIST;
      return nullptr;
    }
  }
  return CreateInPlace(job, making);
}

FILE* EntryPipeline::CreateReplacement(WriteJob& job) {
  const std::string& path = job.outputPath;
  // One worker at a time creates a replacement's file in a directory:
  // where many files of one directory are replaced, the file system
  // would else have the others spin on the directory's lock, and the
  // walk's moves in that directory with them.
  const size_t directory = std::hash<std::string>()(entry_names::ParentPath(path, platform::kWindowsPathRules));
  std::lock_guard<std::mutex> creating(creationLocks_[directory % creationLocks_.size()]);
  job.written.replacement = std::make_unique<ReplacementFile>(path);
  FILE* const stream = job.written.replacement->stream();
  if (stream == nullptr) {
    const int error = errno;
    job.written.replacement.reset();
    errno = error;
  }
  return stream;
}

FILE* EntryPipeline::CreateInPlace(WriteJob& job, std::shared_lock<std::shared_mutex>& making) {
  const std::string& path = job.outputPath;
  const platform::OutputTree& tree = *tree_;
  platform::FileId id;
  int created = 0;
  const auto create = [&] {
    created = EINTR;  // unless it is tried: the process is ending
    // Recorded as a live file, so that a host ending on a signal removes it.
    temporary_files::Record(
        temporary_files::Current(), path,
        [&] {
          created = tree.MakeFile(path, id);
          errno = created;
          return created == 0;
        },
        &job.written.recorded);
  };
  create();
  if (created == ENOENT) {
    // Directories are missing: they are made, as the walk makes them, and
    // each one made is recorded.
    const std::string parent = entry_names::ParentPath(path, platform::kWindowsPathRules);
    for (const std::string& prefix : entry_names::DirPathPrefixes(parent, platform::kWindowsPathRules)) {
      if (prefix.size() <= tree.prefix().size()) continue;
      platform::FileId made;
      const int result = tree.MakeDirectory(prefix, made);
      if (result == 0) {
        job.madeDirectories.emplace_back(prefix, made);
      } else if (result != EEXIST) {
        errno = result;
        return nullptr;
      }
    }
    create();
  }
  if (created != 0) {
    errno = created;
    return nullptr;
  }
  // Set while the hold is shared: the walk reads them under its own (ReachesAhead).
  job.written.inPlace = path;
  job.written.inPlaceId = id;
  making.unlock();
  // Opened for writing through the tool library, as the walk opens its
  // files, so that the host decides alike for both; "r+b", which neither
  // creates nor truncates, so that a name swapped for a link meanwhile
  // harms nothing: the stream must be on the very file made, or the entry
  // is left to the walk.
  FILE* const stream = ZRfopen(path.c_str(), "r+b");
  if (stream != nullptr && platform::InfoOfStream(stream).id == id) return stream;
  if (stream != nullptr) std::fclose(stream);
  errno = EEXIST;
  return nullptr;
}

void EntryPipeline::ReleaseReplaced() {
  std::vector<platform::FileHold> released;
  {
    std::lock_guard<std::mutex> lock(replacedMutex_);
    holdsHanded_.store(false);
    if (replaced_.empty()) return;
    released.swap(replaced_);
  }
}

}  // namespace zrvarn
