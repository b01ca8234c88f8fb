#include "listing/read_ahead.h"

#include <system_error>

#include "base/failure.h"
#include "platform/console.h"
#include "probe/module_probe.h"

namespace klangix {
namespace {

constexpr std::size_t kWakeStretch = 32;

}  // namespace

ReadAhead::ReadAhead(const ProbeDirectory& directory, const FileList& fileList, bool moreFormats, int jobs)
    : directory_(directory), fileList_(fileList), moreFormats_(moreFormats) {
  if (jobs <= 1 || fileList.names.size() <= 1) return;
  slots_.resize(kReadAheadWindow);
  for (int i = 0; i < jobs; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the run goes on with the workers it has, down to none
    } catch (...) {
      stop();
      throw;
    }
  }
}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workToDo_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

std::optional<ModuleInfo> ReadAhead::probe(std::size_t index) const {
  return probeModule(directory_, fileList_.names[index].view(), moreFormats_);
}

bool ReadAhead::claimable() const {
  return !paused_ && nextClaim_ < fileList_.names.size() && nextClaim_ < writerAt_ + kReadAheadWindow;
}

void ReadAhead::work() {
  // Ctrl-C and the other signals belong to the writer, which holds them
  // while it writes a line.
  keepSignalsFromThisThread();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    workToDo_.wait(lock, [this] { return stopping_ || claimable(); });
    if (stopping_) return;
    std::size_t index = nextClaim_++;
    ++probing_;
    lock.unlock();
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
    lock.lock();
    --probing_;
    slots_[index % kReadAheadWindow] = std::move(result);
    if (index == writerAt_ || (paused_ && probing_ == 0)) resultReady_.notify_one();
  }
}

std::optional<ModuleInfo> ReadAhead::take(std::size_t index) {
  if (workers_.empty()) return probe(index);
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& slot = slots_[index % kReadAheadWindow];
  resultReady_.wait(lock, [&] { return slot.state != Slot::State::kFree && slot.index == index; });
  Slot result = std::move(slot);
  slot = Slot{};
  writerAt_ = index + 1;
  // Workers that wait for room in the window are woken once a stretch of it
  // is free, not for every place: a wake per name costs more than a probe
  // from a warm cache.
  if (nextClaim_ == writerAt_ + kReadAheadWindow - kWakeStretch) workToDo_.notify_all();
  if (result.state == Slot::State::kAgain) {
    // With the workers paused and holding no descriptor, the retry meets
    // the limit that one probe at a time meets.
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
  if (result.failure) std::rethrow_exception(result.failure);
  return std::move(result.info);
}

}  // namespace klangix
