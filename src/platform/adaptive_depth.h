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

// Wall time far above processor time: a read from the cache costs a few
// microseconds of either, one that went to a device or a share waits for
// tens or thousands of them. A thread that merely lost its processor for a
// moment does not count as waiting.
bool waitedMostly(std::int64_t wallNanoseconds, std::int64_t processorNanoseconds);
std::int64_t wallNanoseconds();

// Runs `read`, telling whether it waited more than it computed; one that
// throws is not judged.
template <typename Read>
auto timedRead(Read&& read, bool& waited) {
  std::int64_t wallBefore = wallNanoseconds();
  std::int64_t processorBefore = threadProcessorNanoseconds();
  auto result = read();
  waited = waitedMostly(wallNanoseconds() - wallBefore, threadProcessorNanoseconds() - processorBefore);
  return result;
}

}  // namespace klangix
