#include "ahead/adaptive_depth.h"

#include <algorithm>
#include <chrono>

namespace klangix {
namespace {

// The depth is judged again after this many reads.
constexpr int kSamplesPerJudgement = 8;

}  // namespace

AdaptiveDepth::AdaptiveDepth(int most, int start)
    : most_(std::max(most, 1)),
      processors_(std::clamp(usableProcessors(), 1, most_)),
      depth_(std::clamp(start, 0, processors_)) {}

bool AdaptiveDepth::note(bool waited, bool alone) {
  ++samples_;
  if (waited) ++waitedSamples_;
  int before = depth_;
  if (alone && waited) {
    depth_ = std::max(depth_, std::min(most_, std::max(processors_, 2)));
  } else if (samples_ < kSamplesPerJudgement) {
    return false;
  } else if (2 * waitedSamples_ > samples_) {
    depth_ = std::min(most_, std::max(2 * depth_, 2));
  } else if (4 * waitedSamples_ <= samples_ && depth_ > processors_) {
    depth_ = std::max(processors_, depth_ / 2);
  }
  samples_ = 0;
  waitedSamples_ = 0;
  return depth_ > before;
}

bool waitedMostly(std::int64_t wall, const ThreadUse& before, const ThreadUse& after) {
  std::int64_t processor = after.processorNanoseconds - before.processorNanoseconds;
  if (before.sleeps >= 0 && after.sleeps >= 0) {
    constexpr std::int64_t kSlack = 10'000;
    return after.sleeps > before.sleeps && wall > 2 * processor + kSlack;
  }
  // Without the count, a thread kept off its processor looks like one that
  // waits unless the margin is wide.
  constexpr std::int64_t kSlack = 50'000;
  return wall > 2 * processor + kSlack;
}

std::int64_t wallNanoseconds() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace klangix
