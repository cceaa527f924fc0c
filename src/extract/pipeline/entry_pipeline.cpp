// entry_pipeline.cpp -- decoding entries on worker threads ahead of the walk over the central directory.
#include "entry_pipeline.h"

#include "entry_jobs.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "src/common/archive_file.h"
#include "src/common/handles.h"
#include "src/extract/decoding/entry_decoder.h"
#include "src/extract/names/entry_names.h"
#include "src/extract/output/entry_metadata.h"
#include "src/extract/output/output_buffer.h"
#include "src/platform/platform.h"
#include "src/platform/temporary_files.h"
#include "src/boundary/tool_library.h"
#include "src/common/zip_records.h"

namespace zrvarn {

namespace {


// The archive library's stdio hooks open a buffered stream, which reads a
// block of its own around every small read: a reader of local headers alone
// gets its stream unbuffered, so that a header costs the read of its window.
voidpf ZCALLBACK OpenUnbuffered(voidpf opaque, const void* filename, int mode) {
  FILE* const stream = static_cast<FILE*>(OpenArchiveFile(opaque, filename, mode));
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

// definition, with the unbuffered open where it opens through OpenArchiveFile.
zlib_filefunc64_def HeaderDefinition(zlib_filefunc64_def definition) {
  if (definition.zopen64_file == OpenArchiveFile) definition.zopen64_file = OpenUnbuffered;
  return definition;
}

bool SameRecord(const entry_records::CentralRecord& a, const entry_records::CentralRecord& b) {
  return a.flags == b.flags && a.method == b.method && a.crc == b.crc && a.compressedSize == b.compressedSize &&
         a.uncompressedSize == b.uncompressedSize && a.diskNumber == b.diskNumber &&
         a.localHeaderOffset == b.localHeaderOffset && a.nameSize == b.nameSize && a.extraSize == b.extraSize;
}


}  // namespace

std::vector<size_t> EntryPipeline::SpreadOverDirectories(
    const std::vector<std::shared_ptr<OrderedPipeline::Job>>& jobs) {
  std::unordered_map<std::string, size_t> seen;  // jobs so far of each directory in the run
  std::vector<std::tuple<uint64_t, size_t, size_t>> ranked;  // (run, round, index)
  ranked.reserve(jobs.size());
  uint64_t run = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = static_cast<const Job&>(*jobs[i]);
    if (job.index / kSpreadRun != run) {
      run = job.index / kSpreadRun;
      seen.clear();
    }
    // The decoding jobs count as one directory.
    std::string directory =
        job.kind == Job::Kind::kWrite
            ? entry_names::ParentPath(static_cast<const WriteJob&>(job).outputPath, platform::kWindowsPathRules)
            : std::string();
    ranked.emplace_back(run, seen[std::move(directory)]++, i);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<size_t> order;
  order.reserve(ranked.size());
  for (const auto& job : ranked) order.push_back(std::get<2>(job));
  return order;
}

EntryPipeline::EntryPipeline(const zlib_filefunc64_def& definition, const std::string& zipPath,
                             const Directory& directory, std::optional<Writes> writes)
    : directory_(directory),
      records_(definition, zipPath, kReaderWindowSize),
      headers_(definition, zipPath, kReaderWindowSize),
      farHeaders_(HeaderDefinition(definition), zipPath, kHeaderWindowSize),
      walkHeaders_(HeaderDefinition(definition), zipPath, kHeaderWindowSize),
      cursor_(records_, directory),
      ahead_(directory.directoryStart),
      writes_(std::move(writes)),
      order_(!writes_ || platform::OutputTree::FoldsCase(writes_->destination)) {}

std::unique_ptr<EntryPipeline> EntryPipeline::Start(const zlib_filefunc64_def& definition, const std::string& zipPath,
                                                    unsigned threads, const Directory& directory,
                                                    std::optional<Writes> writes) {
  if (threads <= 1) return nullptr;
  try {
    std::unique_ptr<EntryPipeline> entries(new EntryPipeline(definition, zipPath, directory, std::move(writes)));
    // A destination that is not there yet is made by the walk's first file; writing ahead starts after it.
    if (entries->writes_) entries->tree_ = platform::OutputTree::Open(entries->writes_->destination);
    const unsigned workers = entries->OpenReaders(definition, zipPath, WorkersInAddressSpace(threads));
    // The pipeline runs no single worker: with fewer than two the walk works alone.
    if (workers < 2) return nullptr;
    entries->budget_.Lower(DecodersAddressSpace(workers));
    for (unsigned i = 0; i < workers; ++i) entries->waiters_.push_back(std::make_unique<Waiter>());
    EntryPipeline* const self = entries.get();
    entries->pipeline_ = std::make_unique<OrderedPipeline>(
        workers, kInFlightBytes, kEntryBytes, [self](unsigned worker, OrderedPipeline::Job& job) {
          self->Work(worker, static_cast<Job&>(job));
        });
    if (entries->pipeline_->workers() == 0) return nullptr;
    entries->splitThreads_ = entries->pipeline_->workers();
    return entries;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

unsigned EntryPipeline::WorkersInAddressSpace(unsigned threads) {
  const uint64_t left = platform::AddressSpaceLeft();
  if (left == UINT64_MAX) return threads;
  const uint64_t walk = decoding::kLargestDecoderMemory + kInFlightBytes + kWalkAddressSpace;
  if (left <= walk) return 0;
  const uint64_t each = platform::ThreadAddressSpace() + kWorkerAddressSpace;
  return static_cast<unsigned>(std::min<uint64_t>(threads, (left - walk) / each));
}

uint64_t EntryPipeline::DecodersAddressSpace(unsigned workers) {
  const uint64_t left = platform::AddressSpaceLeft();
  if (left == UINT64_MAX) return UINT64_MAX;
  const uint64_t taken = decoding::kLargestDecoderMemory + kInFlightBytes + kWalkAddressSpace +
                         workers * (platform::ThreadAddressSpace() + kWorkerAddressSpace);
  return left > taken ? left - taken : 0;
}

unsigned EntryPipeline::OpenReaders(const zlib_filefunc64_def& definition, const std::string& zipPath,
                                    unsigned workers) {
  if (workers < 2 || !records_.Open() || !headers_.Open() || !farHeaders_.Open() || !walkHeaders_.Open()) return 0;
  while (readers_.size() < workers) {
    auto reader = std::make_unique<ArchiveReader>(definition, zipPath, kReaderWindowSize);
    // Out of descriptors or memory: fewer workers.
    if (!reader->Open()) break;
    readers_.push_back(std::move(reader));
  }
  // Each worker keeps room for its output file, the walk for its own files;
  // a worker let go gives its stream back.
  const auto needed = [](size_t count) { return kWalkDescriptors + static_cast<unsigned>(count) * kWorkerDescriptors; };
  while (!readers_.empty() && platform::SpareDescriptors(needed(readers_.size())) < needed(readers_.size())) {
    readers_.pop_back();
  }
  // Replaced files held for a worker take what is spare beyond that.
  const unsigned spare = platform::SpareDescriptors(needed(readers_.size()) + static_cast<unsigned>(kMaxHeldFiles));
  maxHeld_ = spare > needed(readers_.size()) ? spare - needed(readers_.size()) : 0;
  return static_cast<unsigned>(readers_.size());
}

EntryPipeline::~EntryPipeline() { Finish(); }

std::unique_lock<std::shared_mutex> EntryPipeline::HoldMaking() {
  if (stopped_ || !writes_) return std::unique_lock<std::shared_mutex>();
  return std::unique_lock<std::shared_mutex>(making_);
}

bool EntryPipeline::ReachesAhead(const std::string& path) {
  if (stopped_ || !tree_) return false;
  // Under the hold no worker makes anything, and what each made is in its
  // job: read here, never written again by the worker.
  std::unordered_map<platform::FileId, const std::string*, IdHash> files;
  std::unordered_map<platform::FileId, const std::string*, IdHash> directories;
  for (const std::shared_ptr<WriteJob>& job : writing_) {
    if (job->settled()) continue;
    if (!job->written.inPlace.empty()) files.emplace(job->written.inPlaceId, &job->written.inPlace);
    for (const MadeDirectory& made : job->madeDirectories) directories.emplace(made.second, &made.first);
  }
  if (files.empty() && directories.empty()) return false;
  const auto without = [](std::string_view p) {
    while (!p.empty() && (p.back() == '/' || (platform::kWindowsPathRules && p.back() == '\\'))) p.remove_suffix(1);
    return p;
  };
  const bool directory = without(path).size() != path.size();
  // Each directory on the way, the path's own when it is one, is either not
  // one made ahead, or one made ahead under this very name.
  const std::string parent = directory ? std::string(without(path)) : entry_names::ParentPath(path, platform::kWindowsPathRules);
  if (!parent.empty() && !directories.empty()) {
    for (const std::string& prefix : entry_names::DirPathPrefixes(parent, platform::kWindowsPathRules)) {
      if (prefix.size() <= tree_->prefix().size()) continue;
      const auto found = directories.find(platform::OutputTree::IdAt(prefix));
      if (found != directories.end() && without(*found->second) != without(prefix)) return true;
    }
  }
  return !directory && files.count(platform::OutputTree::IdAt(path, false)) != 0;
}

void EntryPipeline::RemoveOutput(WriteJob& job) {
  std::vector<MadeDirectory> directories;
  RemoveFiles(job, directories);
  RemoveDirectories(directories);
}

void EntryPipeline::RemoveFiles(WriteJob& job, std::vector<MadeDirectory>& directories) {
  job.written.replacement.reset();  // its new file goes with it
  if (!job.written.inPlace.empty()) {
    tree_->RemoveMadeFile(job.written.inPlace, job.written.inPlaceId);
    temporary_files::Forget(temporary_files::Current(), job.written.recorded, job.written.inPlace);
  }
  job.written.inPlace.clear();
  try {
    directories.insert(directories.end(), job.madeDirectories.begin(), job.madeDirectories.end());
  } catch (const std::bad_alloc&) {
    // They stay: empty directories, never a file.
  }
  job.madeDirectories.clear();
  job.walkState = WriteJob::WalkState::kRemoved;
}

void EntryPipeline::RemoveDirectories(std::vector<MadeDirectory>& directories) {
  // Deepest first: a path is longer than the directories that hold it. One
  // that holds another output yet is tried again at the end.
  std::stable_sort(directories.begin(), directories.end(),
                   [](const MadeDirectory& a, const MadeDirectory& b) { return a.first.size() > b.first.size(); });
  for (MadeDirectory& directory : directories) {
    if ((writes_->made != nullptr && writes_->made->HasDirectory(directory.first)) ||
        tree_->RemoveMadeDirectory(directory.first, directory.second)) {
      continue;
    }
    try {
      leftDirectories_.push_back(std::move(directory));
    } catch (const std::bad_alloc&) {
      // It stays: an empty directory, never a file.
    }
  }
  directories.clear();
}

void EntryPipeline::ForgetSettled() {
  while (!writing_.empty() && writing_.front()->settled()) writing_.pop_front();
}

void EntryPipeline::DiscardWrittenHead() {
  OrderedPipeline& jobs = *pipeline_;
  const std::shared_ptr<WriteJob> job = std::static_pointer_cast<WriteJob>(jobs.Head());
  job->abandoned = true;
  WaitForHead();
  jobs.PopHead();
  RemoveOutput(*job);
  ForgetSettled();
}

EntryPipeline::Written* EntryPipeline::TakeWritten(uint64_t index, const entry_records::CentralRecord& central,
                                                   uint64_t dataStart, const std::string& outputPath) {
  if (stopped_ || !writes_) return nullptr;
  OrderedPipeline& jobs = *pipeline_;
  const std::shared_ptr<OrderedPipeline::Job> head = jobs.Head();
  if (!head) return nullptr;
  const Job& entry = static_cast<const Job&>(*head);
  if (entry.index != index || entry.kind != Job::Kind::kWrite) return nullptr;
  WriteJob& job = static_cast<WriteJob&>(*head);
  WaitForHead();
  if (job.outcome == WriteJob::Outcome::kFailed) {
    StopWorkers();  // its output goes with every other one ahead
    return nullptr;
  }
  // The worker found the entry as the walk did, and wrote where the walk would.
  if (job.outcome != WriteJob::Outcome::kWritten || !SameRecord(job.central, central) || job.dataStart != dataStart ||
      job.outputPath != outputPath) {
    DiscardWrittenHead();
    return nullptr;
  }
  return &job.written;
}

void EntryPipeline::WaitForHead() {
  // A writing job queues no chunks: the head is taken once it is done.
  OrderedPipeline::Chunks none;
  for (bool done = false; !done;) {
    if (!pipeline_->TakeHead(none, done, true)) return;
  }
}

void EntryPipeline::DoneWithWritten() {
  OrderedPipeline& jobs = *pipeline_;
  const std::shared_ptr<WriteJob> job = std::static_pointer_cast<WriteJob>(jobs.Head());
  jobs.PopHead();
  job->written.replacement.reset();
  if (!job->written.inPlace.empty()) {
    temporary_files::Forget(temporary_files::Current(), job->written.recorded, job->written.inPlace);
  }
  job->written.inPlace.clear();
  job->madeDirectories.clear();  // the walk's now, as if it had made them
  job->walkState = WriteJob::WalkState::kTaken;
  ForgetSettled();
}

bool EntryPipeline::Replace(ReplacementFile& replacement) {
  // Stopped, no worker would drop the hold.
  bool held = false;
  platform::FileHold old;
  if (!stopped_) {
    std::lock_guard<std::mutex> lock(replacedMutex_);
    held = replaced_.size() < maxHeld_;
    if (held) old = platform::FileHold::Of(replacement.target());
  }
  if (!replacement.Replace()) return false;
  if (!held) return true;
  try {
    std::lock_guard<std::mutex> lock(replacedMutex_);
    replaced_.push_back(std::move(old));
    holdsHanded_.store(true);
  } catch (const std::bad_alloc&) {
    // Released here.
  }
  // A worker waiting for the walk drops them meanwhile.
  if (waitingForWalk_.load() != 0) WakeOneWaiter();
  return true;
}

bool EntryPipeline::LookAhead(entry_records::CentralRecord& central, bool& fileEntry, std::string& name) {
  if (directoryDone_) return false;
  if (cursor_.Next() != central_directory::Cursor::Step::kRecord) {
    directoryDone_ = true;
    return false;
  }
  central = cursor_.record();
  const std::string_view stored = cursor_.storedName();
  const char last = stored.empty() ? '/' : stored.back();
  fileEntry = last != '/' && last != '\\';
  if (writes_ || selects_) name = cursor_.DecodedName();
  nextIndex_ = cursor_.index() + 1;
  return true;
}

bool EntryPipeline::SelectAhead(uint64_t index, uint64_t walk, const std::string& name) {
  // An entry the walk stands past was judged by the walk, which asked itself.
  if (selects_ == nullptr || !*selects_ || index < walk) return true;
  const bool selected = (*selects_)(name);
  verdicts_.push_back(Verdict{index, name, selected});
  return selected;
}

std::optional<bool> EntryPipeline::SelectedAhead(uint64_t index, const std::string& name) {
  while (!verdicts_.empty() && verdicts_.front().index < index) verdicts_.pop_front();
  if (verdicts_.empty() || verdicts_.front().index != index) return std::nullopt;
  const Verdict verdict = std::move(verdicts_.front());
  verdicts_.pop_front();
  // The walk read another name for the record: it asks of that one.
  if (verdict.name != name) return std::nullopt;
  return verdict.selected;
}

bool EntryPipeline::AcceptedAhead(const entry_records::CentralRecord& central) {
  // A local header that cannot be read or does not agree fails the entry at the walk.
  EntryLocation location;
  ArchiveReader& headers = central.compressedSize < kNearHeaders ? headers_ : farHeaders_;
  if (!LocateEntryData(headers, directory_.bytesBefore, central, location)) return false;
  const entry_spans::Span span =
      entry_spans::LocalSpan(location.dataStart, central.nameSize, location.localExtraSize, central.compressedSize);
  // Whether a span is accepted depends on the spans alone; the fields only
  // tell the kinds of refusal apart.
  return ahead_.Admit(span, entry_spans::RecordFields()) == entry_spans::Verdict::kAccepted;
}

void EntryPipeline::WakeWaiters(uint64_t index) {
  for (const std::unique_ptr<Waiter>& waiter : waiters_) {
    if (waiter->until.load() > index) continue;
    std::lock_guard<std::mutex> lock(waiter->mutex);
    waiter->moved.notify_one();
  }
}

void EntryPipeline::WakeOneWaiter() {
  for (const std::unique_ptr<Waiter>& waiter : waiters_) {
    if (waiter->until.load() == UINT64_MAX) continue;
    std::lock_guard<std::mutex> lock(waiter->mutex);
    waiter->moved.notify_one();
    return;
  }
}

void EntryPipeline::Advance(uint64_t index) {
  budget_.SetCurrent(index);
  if (stopped_) return;
  walkAt_.store(index);
  if (waitingForWalk_.load() != 0) WakeWaiters(index);
  OrderedPipeline& jobs = *pipeline_;
  for (std::shared_ptr<OrderedPipeline::Job> head = jobs.Head();
       head && static_cast<Job&>(*head).index < index; head = jobs.Head()) {
    // An output the walk passed over is gone before the walk goes on.
    if (static_cast<Job&>(*head).kind == Job::Kind::kWrite) {
      DiscardWrittenHead();
    } else {
      jobs.PopHead();
    }
  }
  if (writes_ && !tree_) tree_ = platform::OutputTree::Open(writes_->destination);
  const size_t pending = jobs.pending();
  const size_t maxPending = writes_ ? kMaxPendingWrites : kMaxPendingEntries;
  // Until the destination is there (the walk makes it with its first file)
  // nothing is handed out: those entries would all be the walk's to write.
  if (pending >= maxPending / 2 || directoryDone_ || (writes_ && !tree_) || nextIndex_ >= index + kMaxRecordsAhead) {
    return;
  }
  std::vector<std::shared_ptr<OrderedPipeline::Job>> batch;
  try {
    batch.reserve(maxPending);
    std::string name;
    while (pending + batch.size() < maxPending && nextIndex_ < index + kMaxRecordsAhead) {
      entry_records::CentralRecord central;
      bool fileEntry = false;
      if (!LookAhead(central, fileEntry, name)) break;
      const uint64_t at = nextIndex_ - 1;
      // The walk asks the selection first, then refuses an unsafe name
      // before it looks at the entry's span.
      const bool selected = SelectAhead(at, index, name);
      const bool unsafe = (writes_ || selects_) && entry_names::IsUnsafe(name, platform::kWindowsPathRules);
      // Only file entries with data that the walk would decode are handed
      // out; an empty or small one is quicker decoded than handed over
      // (kWalkDecodes), unless its file is to be made too. Every span that
      // the walk will judge is judged here too, in the same order: an entry
      // left out is passed over with its span judged, as the walk passes it
      // over.
      const bool decoded = fileEntry && !unsafe && DecodesEntryData(central, decryption_);
      if (!selected) {
        if (decoded) AcceptedAhead(central);
        continue;
      }
      const bool apart = writes_ && !unsafe && order_.StandsApart(name) && tree_ != nullptr &&
                         !(writes_->makesLinks && IsLinkEntry(cursor_.versionMadeBy(), cursor_.externalAttributes()));
      if (!decoded) continue;
      if (!AcceptedAhead(central) || (central.uncompressedSize < kWalkDecodes && !apart) || at < index) continue;
      if (apart) {
        auto job = std::make_shared<WriteJob>(nextIndex_ - 1, central, writes_->destination + name,
                                              writes_->lookForExisting);
        writing_.push_back(job);
        batch.push_back(std::move(job));
      } else {
        batch.push_back(std::make_shared<DecodeJob>(at, central, checkOnly_));
      }
    }
  } catch (const std::bad_alloc&) {
    // Those not handed out are decoded by the walk itself.
  }
  if (!writes_) {
    jobs.Submit(batch);
    return;
  }
  std::vector<size_t> workOrder;
  try {
    workOrder = SpreadOverDirectories(batch);
  } catch (const std::bad_alloc&) {
    workOrder.clear();
  }
  if (workOrder.size() == batch.size()) {
    jobs.Submit(batch, workOrder);
  } else {
    jobs.Submit(batch);
  }
}

std::shared_ptr<EntryPipeline::DecodeJob> EntryPipeline::Claim(uint64_t index,
                                                               const entry_records::CentralRecord& central) {
  if (stopped_) return nullptr;
  const std::shared_ptr<OrderedPipeline::Job> head = pipeline_->Head();
  if (!head) return nullptr;
  const Job& job = static_cast<const Job&>(*head);
  if (job.index != index) return nullptr;
  if (job.kind == Job::Kind::kWrite) {
    DiscardWrittenHead();
    return nullptr;
  }
  if (!SameRecord(job.central, central)) return nullptr;
  return std::static_pointer_cast<DecodeJob>(head);
}

bool EntryPipeline::StopWorkers() {
  if (stopped_) return false;
  stopped_ = true;
  for (const std::shared_ptr<WriteJob>& job : writing_) job->abandoned = true;
  WakeWaiters(UINT64_MAX);
  budget_.Cancel();  // workers that wait for memory give up; the walk's entry still gets it
  if (pipeline_) pipeline_->Stop();
  // Every worker is joined: what they made for entries not taken goes,
  // every file before any directory.
  std::vector<MadeDirectory> directories;
  for (const std::shared_ptr<WriteJob>& job : writing_) {
    if (!job->settled()) RemoveFiles(*job, directories);
  }
  writing_.clear();
  if (writes_ && tree_) RemoveDirectories(directories);
  // The replaced files' storage is given back now, as one thread would have it.
  std::vector<platform::FileHold> released;
  {
    std::lock_guard<std::mutex> lock(replacedMutex_);
    released.swap(replaced_);
  }
  return true;
}

void EntryPipeline::Finish() {
  StopWorkers();
  if (!tree_) return;
  std::vector<MadeDirectory> left;
  left.swap(leftDirectories_);
  if (!left.empty()) RemoveDirectories(left);
  leftDirectories_.clear();  // those that hold files of the walk's own
}

EntryBlocks::EntryBlocks(ArchiveReader& reader, uint64_t dataStart, const entry_records::CentralRecord& central,
                         EntryPipeline* pipeline, uint64_t index, const EntryDecryption* decryption)
    : reader_(reader), central_(central), pipeline_(pipeline), index_(index), dataStart_(dataStart),
      decryption_(decryption) {
  local_.emplace(reader_, dataStart_, central_, Share(), decryption_);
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
    local_.emplace(reader_, dataStart_, central_, Share(), decryption_);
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
    local_.emplace(reader_, dataStart_, central_, Share(), decryption_);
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
