#pragma once

#include <cstdint>

#include "platform/processor_time.h"

namespace klangix {

// How many reads of the file system to have in flight at once, judged by
// what they cost: about one per usable processor while they are answered
// from the cache (or `start` where less work is there to share), twice as
// many each time most of them spent their time waiting rather than
// computing, up to `most`, and back towards the processors once they stop
// waiting. Not thread-safe: its owner serialises the calls.
class AdaptiveDepth {
 public:
  AdaptiveDepth(int most, int start);
  int depth() const { return depth_; }
  int processors() const { return processors_; }
  // One read done. With nothing in flight but the caller's own reads, a
  // single one that waited asks for company at once. True when the depth
  // grew.
  bool note(bool waited, bool alone);

 private:
  int most_;
  int processors_;
  int depth_;
  int samples_ = 0;  // since the depth was last judged
  int waitedSamples_ = 0;
};

// Whether a read waited rather than computed: it went to sleep (where the
// host counts that) and its wall time is well above its processor time. A
// read from the cache costs a few microseconds of either, one that went to
// a device or a share waits for tens or thousands of them; a thread that
// merely lost its processor for a while to another is not waiting.
bool waitedMostly(std::int64_t wallNanoseconds, const ThreadUse& before, const ThreadUse& after);
std::int64_t wallNanoseconds();

// Runs `read`, telling whether it waited; one that throws is not judged.
// The wall time is that of `read` alone: asking for the thread's use may
// itself cost a round trip to the host (under Wine it does).
template <typename Read>
auto timedRead(Read&& read, bool& waited) {
  ThreadUse before = threadUse();
  std::int64_t wallBefore = wallNanoseconds();
  auto result = read();
  std::int64_t wall = wallNanoseconds() - wallBefore;
  waited = waitedMostly(wall, before, threadUse());
  return result;
}

}  // namespace klangix
