#pragma once

#include <cstdint>

namespace klangix {

// The processors this process may run on (its affinity, not the machine's
// count): a run pinned to two cores gains nothing from a third busy thread.
int usableProcessors();

// What the calling thread has used so far: processor time, and how often it
// went to sleep of its own accord (to wait for a device, a share, a lock),
// -1 where the host does not count that. A thread that merely lost its
// processor to another did not go to sleep.
struct ThreadUse {
  std::int64_t processorNanoseconds = 0;
  std::int64_t sleeps = -1;
};
ThreadUse threadUse();

}  // namespace klangix
