#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/processor_time.h"

namespace klangix {

// How many reads of the file system to have in flight at once, judged by
// what they cost: about one per usable processor while they are answered
// from the cache (or `start` where less work is there to share), twice as
// many each time most of them spent their time waiting rather than
// computing, up to `most`, and back towards the processors once they stop
// waiting. A share answers twice as many reads in flight about twice as
// fast; a local disk is soon busy, and more reads only queue there and
// cost processor time: a doubling beyond the processors that made the
// reads no faster is taken back, and the depth climbs no higher from then
// on. Not thread-safe: its
// owner serialises the calls.
class AdaptiveDepth {
 public:
  // `judgedEvery`: the owner notes one read in that many.
  AdaptiveDepth(int most, int start, int judgedEvery = 1);
  int depth() const { return depth_; }
  int processors() const { return processors_; }
  // One read done, at `now` (nanoseconds on a steady clock). With nothing
  // in flight but the caller's own reads, a single one that waited asks
  // for company at once. True when the depth grew.
  bool note(bool waited, bool alone, std::int64_t now);
  // The one who takes the results waits for one: the jobs take longer than
  // taking their results, waiting or not (a packed file's decoding). Twice
  // as many, up to one per processor. True when the depth grew.
  bool resultAwaited();

 private:
  int samplesPerJudgement() const;
  void startWindow(std::int64_t now);

  int most_;
  int processors_;
  int judgedEvery_;
  int depth_;
  int ceiling_;
  int samples_ = 0;  // since the depth was last judged
  int waitedSamples_ = 0;
  std::int64_t windowStart_ = -1;
  // The reads noted at this depth, and their time, but for the window
  // that let a change settle.
  std::int64_t samplesHere_ = 0;
  std::int64_t timeHere_ = 0;
  // After a doubling: the depth before it, and the reads per nanosecond
  // there; the window right after a change is let pass (its reads were
  // mostly started at the old depth), the next one is measured against
  // that.
  int doubledFrom_ = 0;
  double rateBefore_ = 0;
  bool settling_ = false;
};

// Whether a read waited rather than computed: it went to sleep (where the
// host counts that) and its wall time is well above its processor time. A
// read from the cache costs a few microseconds of either, one that went to
// a device or a share waits for tens or thousands of them; a thread that
// merely lost its processor for a while to another is not waiting.
bool waitedMostly(std::int64_t wallNanoseconds, const ThreadUse& before, const ThreadUse& after);
// Far more than a job answered from the cache takes, far less than one
// that waits for a device.
inline constexpr std::int64_t kCachedReadAtMost = 100'000;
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

// As timedRead, for jobs whose reads may tell whether they waited
// (processor_time.h): once one told, and what it told agreed with its
// timing, the jobs are no longer timed but take what their reads tell, for
// as long as they take no longer than a read from the cache does. After a
// job that took longer all the same (its read came from the cache, its
// open from a server slow to answer, or its thread lost its processor) the
// jobs are timed again. `tells` is shared by the threads that judge the
// same kind of job.
template <typename Read>
auto judgedRead(Read&& read, bool& waited, std::atomic<bool>& tells) {
  takeToldWait();
  if (tells.load(std::memory_order_relaxed)) {
    std::int64_t wallBefore = wallNanoseconds();
    auto result = read();
    std::int64_t wall = wallNanoseconds() - wallBefore;
    ToldWait told = takeToldWait();
    // A job that read nothing (its file gone, or empty) waited for no read.
    waited = told == ToldWait::kWaited;
    if (!waited && wall > kCachedReadAtMost) {
      tells.store(false, std::memory_order_relaxed);
    }
    return result;
  }
  auto result = timedRead(std::forward<Read>(read), waited);
  ToldWait told = takeToldWait();
  if (told == ToldWait::kWaited || (told == ToldWait::kAnswered && !waited)) {
    waited = told == ToldWait::kWaited;
    tells.store(true, std::memory_order_relaxed);
  }
  return result;
}

}  // namespace klangix
