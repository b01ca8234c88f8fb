#include "listing/read_ahead.h"

#include <utility>

#include "base/failure.h"

namespace klangix {
namespace {

constexpr std::size_t kWakeStretch = 32;

}  // namespace

ReadAhead::ReadAhead(const FileList& fileList, Probe probe, int jobs)
    : fileList_(fileList), probe_(std::move(probe)) {
  if (jobs <= 1 || fileList.names.size() <= 1) return;
  slots_.resize(kReadAheadWindow);
  try {
    // The run goes on with the workers that start, down to none.
    workers_.start(jobs, [this] { work(); });
  } catch (...) {
    stop();
    throw;
  }
}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workToDo_.notify_all();
  workers_.join();
}

std::optional<ModuleInfo> ReadAhead::probe(std::size_t index) const { return probe_(fileList_.names[index].view()); }

// A worker waits (not paused, names left) only while
// nextClaim_ == writerAt_ + kReadAheadWindow: take() relies on this.
bool ReadAhead::claimable() const {
  return !paused_ && nextClaim_ < fileList_.names.size() && nextClaim_ < writerAt_ + kReadAheadWindow;
}

ReadAhead::Slot ReadAhead::probeInSlot(std::size_t index) const {
  Slot result;
  result.index = index;
  result.state = Slot::State::kDone;
  try {
    result.info = probe(index);
  } catch (const Failure& failure) {
    if (failure.failureNumber == kFailureTooManyOpenFiles) {
      result.state = Slot::State::kAgain;
    } else {
      result.failure = std::current_exception();
    }
  } catch (...) {
    result.failure = std::current_exception();  // out of memory among them
  }
  return result;
}

void ReadAhead::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    workToDo_.wait(lock, [this] { return stopping_ || claimable(); });
    if (stopping_) return;
    std::size_t index = nextClaim_++;
    ++probing_;
    lock.unlock();
    Slot result = probeInSlot(index);
    lock.lock();
    --probing_;
    slots_[index % kReadAheadWindow] = std::move(result);
    if (index == writerAt_ || (paused_ && probing_ == 0)) resultReady_.notify_one();
  }
}

std::optional<ModuleInfo> ReadAhead::take(std::size_t index) {
  if (workers_.size() == 0) return probe(index);
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& slot = slots_[index % kReadAheadWindow];
  resultReady_.wait(lock, [&] { return slot.state != Slot::State::kFree && slot.index == index; });
  Slot result = std::move(slot);
  slot = Slot{};
  writerAt_ = index + 1;
  // Workers that wait for room in the window are woken once a stretch of it
  // is free, not for every place: a wake per name costs more than a probe
  // from a warm cache. Testing for exactly this distance is enough because
  // of the invariant at claimable(): a worker waits only at the full
  // window, a claim adds one to the distance and a take removes one, so a
  // take meets it before the distance can fall below it.
  if (nextClaim_ == writerAt_ + kReadAheadWindow - kWakeStretch) workToDo_.notify_all();
  if (result.state == Slot::State::kAgain) return probeAlone(index, lock);
  if (result.failure) std::rethrow_exception(result.failure);
  return std::move(result.info);
}

// With the workers paused and holding no descriptor, the retry meets the
// limit that one probe at a time meets.
std::optional<ModuleInfo> ReadAhead::probeAlone(std::size_t index, std::unique_lock<std::mutex>& lock) {
  paused_ = true;
  resultReady_.wait(lock, [this] { return probing_ == 0; });
  lock.unlock();
  std::optional<ModuleInfo> info;
  try {
    info = probe(index);
  } catch (...) {
    lock.lock();
    paused_ = false;
    workToDo_.notify_all();
    throw;
  }
  lock.lock();
  paused_ = false;
  workToDo_.notify_all();
  return info;
}

}  // namespace klangix
