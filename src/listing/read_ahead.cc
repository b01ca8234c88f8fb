#include "listing/read_ahead.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/failure.h"

namespace klangix {
namespace {

constexpr std::size_t kWakeStretch = 32;
// Below this many names per worker a worker costs more to start than it
// saves on names answered from the cache.
constexpr std::size_t kNamesPerWorker = 128;
constexpr std::size_t kJudgedEvery = 4;

}  // namespace

ReadAhead::ReadAhead(const FileList& fileList, Probe probe, int jobs)
    : fileList_(fileList),
      probe_(std::move(probe)),
      jobs_(std::max(jobs, 1)),
      // A short list starts with none: the writer probes alone until a
      // probe shows that waiting is what they do.
      depth_(jobs_, static_cast<int>(std::min<std::size_t>(fileList.names.size() / kNamesPerWorker, 1u << 16))) {
  if (jobs_ <= 1 || fileList.names.size() <= 1) return;
  slots_.resize(kReadAheadWindow);
  std::unique_lock<std::mutex> lock(mutex_);
  try {
    startWorkers(lock);
  } catch (...) {
    lock.unlock();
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

std::optional<ModuleInfo> ReadAhead::probe(std::size_t index) const { return probe_(fileList_.names[index]); }

// Up to the depth, never more than there are names left to claim. The lock
// is let go meanwhile: the new workers start by taking it.
void ReadAhead::startWorkers(std::unique_lock<std::mutex>& lock) {
  std::size_t left = fileList_.names.size() - nextClaim_;
  int wanted = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(depth_.depth()), left)) - started_;
  if (wanted <= 0 || stopping_ || cannotStart_) return;
  int before = workers_.size();
  lock.unlock();
  try {
    // The run goes on with the workers that start, down to none.
    workers_.start(wanted, [this] { work(); });
  } catch (...) {
    lock.lock();
    started_ = workers_.size();
    throw;
  }
  lock.lock();
  started_ = workers_.size();
  if (started_ < before + wanted) cannotStart_ = true;  // the system has no room for more
}

// With the lock held.
void ReadAhead::noteProbe(bool waited) {
  if (!depth_.note(waited, started_ == 0)) return;
  workToDo_.notify_all();
  if (depth_.depth() > started_) resultReady_.notify_one();  // the writer starts more
}

// A worker waits (not paused, names left, below the depth) only while
// nextClaim_ == writerAt_ + kReadAheadWindow: take() relies on this. Where
// the depth holds a worker back, others are inside a probe, and each of
// them claims again when it is done.
bool ReadAhead::claimable() const {
  return !paused_ && probing_ < depth_.depth() && nextClaim_ < fileList_.names.size() &&
         nextClaim_ < writerAt_ + kReadAheadWindow;
}

ReadAhead::Slot ReadAhead::probeInSlot(std::size_t index, bool* waited) const {
  Slot result;
  result.index = index;
  result.state = Slot::State::kDone;
  try {
    result.info = waited ? timedRead([&] { return probe(index); }, *waited) : probe(index);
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
    // Every fourth probe is judged: judging costs two system calls.
    bool judged = index % kJudgedEvery == 0;
    bool waited = false;
    Slot result = probeInSlot(index, judged ? &waited : nullptr);
    lock.lock();
    --probing_;
    if (judged) noteProbe(waited);
    slots_[index % kReadAheadWindow] = std::move(result);
    if (index == writerAt_ || (paused_ && probing_ == 0)) resultReady_.notify_one();
  }
}

// While no worker runs, the writer probes itself, and judges as a worker
// does, every fourth probe: one that waited brings the workers in.
std::optional<ModuleInfo> ReadAhead::probeOnWritersThread(std::size_t index) {
  bool judged = index % kJudgedEvery == 0;
  bool waited = false;
  std::optional<ModuleInfo> info;
  try {
    info = judged ? timedRead([&] { return probe(index); }, waited) : probe(index);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    nextClaim_ = writerAt_ = index + 1;
    throw;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  nextClaim_ = writerAt_ = index + 1;
  if (judged) {
    noteProbe(waited);
    startWorkers(lock);
  }
  return info;
}

std::optional<ModuleInfo> ReadAhead::take(std::size_t index) {
  if (jobs_ <= 1 || slots_.empty()) return probe(index);
  std::unique_lock<std::mutex> lock(mutex_);
  if (started_ == 0) {
    lock.unlock();
    return probeOnWritersThread(index);
  }
  Slot& slot = slots_[index % kReadAheadWindow];
  auto ready = [&] { return slot.state != Slot::State::kFree && slot.index == index; };
  // Woken also when the depth asks for more workers than run: the writer
  // starts them, as it is the pool's only owner.
  for (;;) {
    resultReady_.wait(lock, [&] { return ready() || (depth_.depth() > started_ && !cannotStart_); });
    if (ready()) break;
    int before = started_;
    startWorkers(lock);
    if (started_ == before) {
      resultReady_.wait(lock, ready);
      break;
    }
  }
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
