#include "ahead/adaptive_depth.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace klangix {
namespace {

// The depth is judged again after this many reads noted, or as many as
// are in flight where that is more: fewer would time the reads of one
// moment, not the depth.
constexpr int kSamplesPerJudgement = 8;
// How much faster the reads must come after a doubling for it to stay:
// twice the reads in flight on a share come close to twice as fast, on
// a disk a tenth faster still pays for their processor time. A growth cut
// short by the most asks for as much less.
constexpr double kGainKeptPerDoubling = 0.1;

}  // namespace

AdaptiveDepth::AdaptiveDepth(int most, int start, int judgedEvery)
    : most_(std::max(most, 1)),
      processors_(std::clamp(usableProcessors(), 1, most_)),
      judgedEvery_(std::max(judgedEvery, 1)),
      depth_(std::clamp(start, 0, processors_)),
      ceiling_(most_) {}

int AdaptiveDepth::samplesPerJudgement() const {
  // A change settles while the reads started before it end and the new
  // workers start; a doubling's own measure takes longer, as the reads of
  // a disk come in bursts.
  int turnovers = 1;
  int least = kSamplesPerJudgement;
  if (settling_) {
    turnovers = 2;
  } else if (doubledFrom_ > 0) {
    turnovers = 4;
    least = 4 * kSamplesPerJudgement;
  }
  return std::max(least, (turnovers * depth_ + judgedEvery_ - 1) / judgedEvery_);
}

void AdaptiveDepth::startWindow(std::int64_t now) {
  samples_ = 0;
  waitedSamples_ = 0;
  windowStart_ = now;
}

bool AdaptiveDepth::note(bool waited, bool alone, std::int64_t now) {
  if (windowStart_ < 0) windowStart_ = now;
  ++samples_;
  if (waited) ++waitedSamples_;
  int before = depth_;
  if (alone && waited) {
    depth_ = std::max(depth_, std::min(ceiling_, std::max(processors_, 2)));
  } else if (samples_ < samplesPerJudgement()) {
    return false;
  } else if (settling_) {
    settling_ = false;
  } else {
    samplesHere_ += samples_;
    timeHere_ += std::max<std::int64_t>(now - windowStart_, 1);
    double rate = static_cast<double>(samplesHere_) / static_cast<double>(timeHere_);
    double gainAsked = 1 + kGainKeptPerDoubling * (depth_ - doubledFrom_) / std::max(doubledFrom_, 1);
    bool takenBack = doubledFrom_ > 0 && rate < gainAsked * rateBefore_;
    if (takenBack) {
      depth_ = doubledFrom_;
      ceiling_ = doubledFrom_;
    }
    doubledFrom_ = 0;
    if (takenBack) {
      // As far as it goes.
    } else if (2 * waitedSamples_ > samples_ && depth_ < ceiling_) {
      // Up to the processors, reads that wait are never too many: only a
      // doubling beyond them is measured.
      if (depth_ >= processors_) {
        doubledFrom_ = depth_;
        rateBefore_ = rate;
        settling_ = true;
      }
      depth_ = std::min(ceiling_, std::max(2 * depth_, 2));
    } else if (4 * waitedSamples_ <= samples_ && depth_ > processors_) {
      depth_ = std::max(processors_, depth_ / 2);
    }
  }
  if (depth_ != before) {
    samplesHere_ = 0;
    timeHere_ = 0;
  }
  startWindow(now);
  return depth_ > before;
}

bool AdaptiveDepth::resultAwaited() {
  int grown = std::min({ceiling_, processors_, std::max(2 * depth_, 1)});
  if (grown <= depth_) return false;
  depth_ = grown;
  samplesHere_ = 0;
  timeHere_ = 0;
  return true;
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
