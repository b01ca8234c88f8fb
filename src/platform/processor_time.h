#pragma once

#include <cstdint>

namespace klangix {

// The processors this process may run on (its affinity, not the machine's
// count): a run pinned to two cores gains nothing from a third busy thread.
int usableProcessors();

// Processor time the calling thread has used, in nanoseconds: a probe whose
// wall time is far above it spent that time waiting on a device or a share.
std::int64_t threadProcessorNanoseconds();

}  // namespace klangix
