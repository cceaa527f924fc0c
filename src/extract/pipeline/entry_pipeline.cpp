// entry_pipeline.cpp -- decoding entries on worker threads ahead of the walk over the central directory.
#include "entry_pipeline.h"

#include <new>
#include <utility>

#include "src/extract/decoding/entry_decoder.h"

namespace zrvarn {

namespace {

constexpr uint16_t kFlagEncrypted = 0x1;

bool SameRecord(const entry_records::CentralRecord& a, const entry_records::CentralRecord& b) {
  return a.flags == b.flags && a.method == b.method && a.crc == b.crc && a.compressedSize == b.compressedSize &&
         a.uncompressedSize == b.uncompressedSize && a.diskNumber == b.diskNumber &&
         a.localHeaderOffset == b.localHeaderOffset && a.nameSize == b.nameSize && a.extraSize == b.extraSize;
}

uint16_t Read16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

// One entry handed to a worker. index and central are fixed when it is
// submitted; the rest is the worker's, read after its first chunk or its end.
struct EntryPipeline::Job final : OrderedPipeline::Job {
  Job(uint64_t i, const entry_records::CentralRecord& c) : index(i), central(c) {}
  const uint64_t index;
  const entry_records::CentralRecord central;
  bool located = false;
  uint64_t dataStart = 0;
  EntryStream::Status end = EntryStream::Status::kEnd;
  uint64_t delivered = 0;
  uint32_t crc = 0;
};

EntryPipeline::EntryPipeline(const zlib_filefunc64_def& definition, const std::string& zipPath,
                             const Directory& directory)
    : directory_(directory),
      records_(definition, zipPath, kReaderWindowSize),
      headers_(definition, zipPath, kReaderWindowSize),
      nextRecord_(directory.firstRecord),
      ahead_(directory.directoryStart) {}

std::unique_ptr<EntryPipeline> EntryPipeline::Start(const zlib_filefunc64_def& definition, const std::string& zipPath,
                                                    unsigned threads, const Directory& directory) {
  if (threads <= 1) return nullptr;
  try {
    std::unique_ptr<EntryPipeline> entries(new EntryPipeline(definition, zipPath, directory));
    for (unsigned i = 0; i < threads; ++i) {
      entries->readers_.push_back(std::make_unique<ArchiveReader>(definition, zipPath, kReaderWindowSize));
      if (!entries->readers_.back()->Open()) return nullptr;
    }
    EntryPipeline* const self = entries.get();
    entries->pipeline_ = std::make_unique<OrderedPipeline>(
        threads, kInFlightBytes, kEntryBytes, [self](unsigned worker, OrderedPipeline::Job& job) {
          self->Work(worker, static_cast<Job&>(job));
        });
    if (entries->pipeline_->workers() == 0) return nullptr;
    return entries;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

EntryPipeline::~EntryPipeline() {
  // Workers that wait for memory give up their jobs, which are dropped anyway.
  budget_.Cancel();
  if (pipeline_) pipeline_->Stop();
}

void EntryPipeline::Work(unsigned worker, Job& job) {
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

bool EntryPipeline::LookAhead(entry_records::CentralRecord& central, bool& fileEntry) {
  if (directoryDone_) return false;
  const bool inside = directory_.directoryEnd ? nextRecord_ < *directory_.directoryEnd
                                              : nextIndex_ < directory_.count;
  unsigned char fixed[entry_records::kCentralFixedSize];
  const uint64_t at = directory_.bytesBefore + nextRecord_;
  if (!inside || !records_.ReadAt(at, fixed, sizeof fixed)) {
    directoryDone_ = true;
    return false;
  }
  const size_t nameSize = Read16(fixed + 28);
  const size_t extraSize = Read16(fixed + 30);
  const size_t commentSize = Read16(fixed + 32);
  std::vector<unsigned char> record(sizeof fixed + nameSize + extraSize);
  std::optional<entry_records::CentralRecord> parsed;
  if (records_.ReadAt(at, record.data(), record.size())) parsed = entry_records::ParseCentralRecord(record.data(), record.size());
  if (!parsed) {
    directoryDone_ = true;
    return false;
  }
  central = *parsed;
  const unsigned char last = nameSize > 0 ? record[sizeof fixed + nameSize - 1] : '/';
  fileEntry = last != '/' && last != '\\';
  nextRecord_ += sizeof fixed + nameSize + extraSize + commentSize;
  ++nextIndex_;
  return true;
}

bool EntryPipeline::AcceptedAhead(const entry_records::CentralRecord& central) {
  // A local header that cannot be read or does not agree fails the entry at the walk.
  EntryLocation location;
  if (!LocateEntryData(headers_, directory_.bytesBefore, central, location)) return false;
  const entry_spans::Span span =
      entry_spans::LocalSpan(location.dataStart, central.nameSize, location.localExtraSize, central.compressedSize);
  // Whether a span is accepted depends on the spans alone; the fields only
  // tell the kinds of refusal apart.
  return ahead_.Admit(span, entry_spans::RecordFields()) == entry_spans::Verdict::kAccepted;
}

void EntryPipeline::Advance(uint64_t index) {
  budget_.SetCurrent(index);
  if (stopped_) return;
  OrderedPipeline& jobs = *pipeline_;
  for (std::shared_ptr<OrderedPipeline::Job> head = jobs.Head();
       head && static_cast<Job&>(*head).index < index; head = jobs.Head()) {
    jobs.PopHead();
  }
  const size_t pending = jobs.pending();
  if (pending >= kMaxPendingEntries / 2 || directoryDone_) return;
  std::vector<std::shared_ptr<OrderedPipeline::Job>> batch;
  try {
    while (pending + batch.size() < kMaxPendingEntries) {
      entry_records::CentralRecord central;
      bool fileEntry = false;
      if (!LookAhead(central, fileEntry)) break;
      // Only file entries with data that the walk would decode are handed
      // out; an empty one is quicker decoded than handed over. Every span
      // that the walk will judge is judged here too, in the same order.
      if (!fileEntry || (central.flags & kFlagEncrypted) != 0 || !decoding::IsDecodedMethod(central.method)) {
        continue;
      }
      if (!AcceptedAhead(central) || central.uncompressedSize == 0 || nextIndex_ - 1 < index) continue;
      batch.push_back(std::make_shared<Job>(nextIndex_ - 1, central));
    }
  } catch (const std::bad_alloc&) {
    // Those not handed out are decoded by the walk itself.
  }
  jobs.Submit(batch);
}

std::shared_ptr<EntryPipeline::Job> EntryPipeline::Claim(uint64_t index, const entry_records::CentralRecord& central) {
  if (stopped_) return nullptr;
  const std::shared_ptr<OrderedPipeline::Job> head = pipeline_->Head();
  if (!head) return nullptr;
  std::shared_ptr<Job> job = std::static_pointer_cast<Job>(head);
  if (job->index != index || !SameRecord(job->central, central)) return nullptr;
  return job;
}

bool EntryPipeline::StopWorkers() {
  if (stopped_) return false;
  stopped_ = true;
  budget_.Cancel();  // workers that wait for memory give up; the walk's entry still gets it
  pipeline_->Stop();
  return true;
}

EntryBlocks::EntryBlocks(ArchiveReader& reader, uint64_t dataStart, const entry_records::CentralRecord& central,
                         EntryPipeline* pipeline, uint64_t index)
    : reader_(reader), central_(central), pipeline_(pipeline), index_(index), dataStart_(dataStart) {
  local_.emplace(reader_, dataStart_, central_, Share());
  if (pipeline_ != nullptr) job_ = pipeline_->Claim(index, central);
}

EntryBlocks::~EntryBlocks() {
  if (!job_) return;
  pipeline_->pipeline().Recycle(current_);
  pipeline_->pipeline().Recycle(chunks_);
  pipeline_->pipeline().PopHead();
}

decoding::MemoryShare EntryBlocks::Share() const {
  return pipeline_ != nullptr ? pipeline_->MemoryOf(index_) : decoding::MemoryShare();
}

bool EntryBlocks::StopWorkersForMemory() { return pipeline_ != nullptr && pipeline_->StopWorkers(); }

EntryStream::Status EntryBlocks::Start() {
  if (job_) return EntryStream::Status::kData;
  EntryStream::Status status = local_->Start();
  if (status == EntryStream::Status::kNoMemory && StopWorkersForMemory()) {
    local_.emplace(reader_, dataStart_, central_, Share());
    status = local_->Start();
  }
  return status;
}

EntryStream::Status EntryBlocks::DecodeHere(const unsigned char*& data, size_t& size) {
  if (job_) {
    pipeline_->pipeline().Recycle(chunks_);
    pipeline_->pipeline().PopHead();
    job_.reset();
  }
  for (;;) {
    local_.emplace(reader_, dataStart_, central_, Share());
    EntryStream::Status status = local_->Start();
    // The same bytes come out again: those given already are passed over.
    for (uint64_t passed = 0; status == EntryStream::Status::kData; passed += size) {
      status = local_->Next(data, size);
      if (status == EntryStream::Status::kData && passed + size > given_) {
        const size_t skip = static_cast<size_t>(given_ - passed);
        data += skip;
        size -= skip;
        given_ += size;
        return status;
      }
    }
    if (status != EntryStream::Status::kNoMemory || !StopWorkersForMemory()) return status;
  }
}

EntryStream::Status EntryBlocks::Next(const unsigned char*& data, size_t& size) {
  if (!job_) {
    const EntryStream::Status status = local_->Next(data, size);
    if (status == EntryStream::Status::kData) given_ += size;
    if (status == EntryStream::Status::kNoMemory && StopWorkersForMemory()) return DecodeHere(data, size);
    return status;
  }
  OrderedPipeline& jobs = pipeline_->pipeline();
  if (!current_.empty()) jobs.Recycle(current_);
  while (chunks_.empty() && !done_) {
    // No head: the job is gone, and the entry is decoded here.
    if (!jobs.TakeHead(chunks_, done_, true)) return DecodeHere(data, size);
    if (!checked_) {
      checked_ = true;
      // The worker found the data where the walk did, or the walk decodes them itself.
      if (!job_->located || job_->dataStart != dataStart_) return DecodeHere(data, size);
    }
  }
  if (!chunks_.empty()) {
    current_ = std::move(chunks_.front());
    chunks_.pop_front();
    data = current_.data();
    size = current_.size();
    given_ += size;
    return EntryStream::Status::kData;
  }
  // A worker that ran out of memory leaves the entry to the walk, which
  // may have the memory now that the worker's decoder is gone.
  if (job_->end == EntryStream::Status::kNoMemory) return DecodeHere(data, size);
  data = nullptr;
  size = 0;
  return job_->end;
}

uint64_t EntryBlocks::delivered() const { return job_ ? job_->delivered : local_->delivered(); }

uint32_t EntryBlocks::crc() const { return job_ ? job_->crc : local_->crc(); }

}  // namespace zrvarn
