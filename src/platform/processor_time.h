#pragma once

#include <cstdint>
#include <utility>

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

// What the calling thread's reads said of themselves since it last asked:
// a read the cache could not answer at once waited. A read that cannot
// tell says nothing, and only timing it shows whether it waited. Telling
// costs nothing; timing costs two questions to the host.
enum class ToldWait : std::uint8_t { kNothing, kAnswered, kWaited };
inline thread_local ToldWait toldWait = ToldWait::kNothing;
inline void tellReadWait(bool waited) {
  if (waited || toldWait == ToldWait::kNothing) toldWait = waited ? ToldWait::kWaited : ToldWait::kAnswered;
}
inline ToldWait takeToldWait() { return std::exchange(toldWait, ToldWait::kNothing); }

}  // namespace klangix
