// processors.h -- how many processors this process may run on.
#pragma once

namespace zrvarn::platform {

// The processors in the process's CPU affinity (sched_getaffinity,
// GetProcessAffinityMask); at least 1.
unsigned UsableProcessors();

}  // namespace zrvarn::platform
