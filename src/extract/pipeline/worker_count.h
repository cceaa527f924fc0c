// worker_count.h -- how many workers an archive's work pays for, judged before the walk starts.
//
// A worker costs its thread, its own stream of the archive and its window,
// and the hand-over of every entry it decodes or writes: for an archive of
// a few dozen small entries that is more than the work itself, and the call
// on the calling thread alone is the quickest. The work is judged from the
// central records, read through the walk's own reader before it starts
// (for a directory within the reader's window that costs no read at all):
// the file entries, each of which is a file to make, and the bytes they
// decode to. Each worker is to get at least kWorkPerWorker of it; fewer
// than two workers is none (the pipeline runs no single worker). The
// records are read only until the work would keep every thread busy, so a
// large archive costs one window. The count changes only how many threads
// do the work, never what is done. ZR_VARN_WORK_PER_WORKER (microseconds)
// sets that share, for tests that want workers on small archives (0).
#pragma once

#include <cstdint>

#include "src/common/archive_reader.h"
#include "src/extract/archive/directory_layout.h"

namespace zrvarn {

// Of threads (WorkerThreads()), the workers that the work of the archive
// whose records layout describes pays for: 0 when it is better done on the
// calling thread. directory reads those records (the walk's reader: its
// window is left on them).
unsigned WorkersForArchive(ArchiveReader& directory, const central_directory::Layout& layout, unsigned threads);

}  // namespace zrvarn
