#include "ahead/ahead.h"

#include <algorithm>
#include <utility>

#include "base/failure.h"

namespace klangix {

Ahead::Ahead(const Plan& plan, Work work, WorkerPool::StartThread startThread)
    : plan_(plan),
      work_(std::move(work)),
      cursor_(order_.end()),
      depth_(plan.most, plan.startingDepth),
      cannotStart_(plan.window == 0),
      workers_(startThread) {}

Ahead::~Ahead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workToDo_.notify_all();
  workers_.join();
}

int Ahead::depth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return depth_.depth();
}

void Ahead::addNumbered(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (plan_.window > 0 && ring_.empty()) ring_.resize(std::min(plan_.window, std::max<std::size_t>(count, 1)));
  numberedEnd_ += count;
  workToDo_.notify_all();
  startWorkers(lock);
}

void Ahead::addFirst(std::vector<Job> jobs) {
  std::unique_lock<std::mutex> lock(mutex_);
  insert(order_.begin(), jobs);
  workToDo_.notify_all();
  startWorkers(lock);
}

void Ahead::insert(Order::iterator before, std::vector<Job>& jobs) {
  for (Job& job : jobs) {
    if (byKey_.contains(job.key)) continue;
    Order::iterator entry = newEntry(before);
    entry->job = std::move(job);
    ++queued_;
    byKey_.emplace(entry->job.key, entry);
  }
  // Jobs may now stand before the cursor.
  cursorValid_ = false;
}

// The places of jobs taken are kept for the next jobs: a job then costs no
// allocation under the lock.
Ahead::Order::iterator Ahead::newEntry(Order::iterator before) {
  if (spare_.empty()) return order_.emplace(before);
  Order::iterator entry = spare_.begin();
  order_.splice(before, spare_, entry);
  return entry;
}

void Ahead::recycle(Order::iterator entry) {
  if (spare_.size() >= plan_.window) {
    order_.erase(entry);
    return;
  }
  entry->job.key.clear();
  entry->job.payload.reset();
  entry->state = State::kQueued;
  entry->value.reset();
  entry->failure = nullptr;
  entry->passedBy = false;
  spare_.splice(spare_.end(), order_, entry);
}

// The next job no one has taken, while the depth and the window leave room
// for it; none where none is.
Ahead::Claim Ahead::claimable() {
  if (stopping_ || paused_ || inFlight_ >= depth_.depth()) return {};
  if (numberedNext_ < numberedEnd_) {
    if (numberedNext_ - numberedTaken_ >= ring_.size()) return {};
    Entry& entry = ring_[numberedNext_ % ring_.size()];
    entry.job.number = numberedNext_++;
    return Claim{&entry, order_.end()};
  }
  return claimableKeyed();
}

// The first keyed job no one has taken, within the window's reach of the
// front.
Ahead::Claim Ahead::claimableKeyed() {
  if (held_ >= plan_.window) return {};
  if (!cursorValid_) {
    cursor_ = order_.begin();
    cursorAt_ = 0;
    cursorValid_ = true;
  }
  while (cursor_ != order_.end() && cursor_->state != State::kQueued) {
    ++cursor_;
    ++cursorAt_;
  }
  if (cursor_ == order_.end() || cursorAt_ >= plan_.window) return {};
  --queued_;
  ++held_;
  return Claim{&*cursor_, cursor_};
}

void Ahead::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Claim claim;
    workToDo_.wait(lock, [&] { return stopping_ || (claim = claimable()).entry != nullptr; });
    if (stopping_) return;
    Entry& entry = *claim.entry;
    const bool numbered = claim.at == order_.end();
    entry.state = State::kRunning;
    ++inFlight_;
    bool judged = judgements_++ % static_cast<std::size_t>(std::max(plan_.judgedEvery, 1)) == 0;
    // The job itself stays as it is while it runs, even where the consumer
    // passes it by: this thread may read it without the lock.
    const Job& job = entry.job;
    lock.unlock();
    bool waited = false;
    std::any value;
    std::exception_ptr failure;
    bool again = false;
    std::vector<Job> following;
    try {
      value = judged ? timedRead([&] { return work_(job, following); }, waited) : work_(job, following);
    } catch (const Failure& thrown) {
      again = plan_.policy == Policy::kExact && thrown.failureNumber == kFailureTooManyOpenFiles;
      if (!again) failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();  // out of memory among them
    }
    lock.lock();
    --inFlight_;
    if (judged) noteJob(waited);
    if (entry.passedBy) {
      passedBy_.erase(claim.at);  // seldom: a walk that passes its guesses by
      workToDo_.notify_one();
      continue;
    }
    finished(entry, numbered, std::move(value), std::move(failure), again);
    if (!numbered && !following.empty() && entry.state == State::kDone) {
      try {
        insert(std::next(claim.at), following);
      } catch (...) {
        // Only guesses are lost: the consumer finds them itself.
      }
      workToDo_.notify_all();
    }
    // The consumer waits for one job, or for the last one in flight while
    // it holds the others back.
    if (&entry == awaited_ || (paused_ && inFlight_ == 0)) consumerWakes_.notify_one();
  }
}

void Ahead::finished(Entry& entry, bool numbered, std::any value, std::exception_ptr failure, bool again) {
  if (again) {
    entry.state = State::kAgain;
  } else if (plan_.policy == Policy::kAdvisory && (failure || !value.has_value())) {
    entry.state = State::kFailed;
    // Nothing to hand over: a keyed job's place in the window is free at
    // once (a numbered one keeps its place in the ring until taken).
    if (!numbered) {
      --held_;
      workToDo_.notify_one();
    }
  } else if (failure) {
    entry.state = State::kFailed;
    entry.failure = std::move(failure);
  } else {
    entry.state = State::kDone;
    entry.value = std::move(value);
  }
}

// The depth is judged by jobs on every thread; with no worker started, a
// single job that waited asks for company at once.
void Ahead::noteJob(bool waited) {
  if (!depth_.note(waited, started_ == 0)) return;
  workToDo_.notify_all();
  if (workersWanted() > started_) consumerWakes_.notify_one();  // the consumer starts more
}

// Up to the depth and the window, never more than there are jobs left to
// take.
int Ahead::workersWanted() const {
  if (cannotStart_ || stopping_) return 0;
  std::size_t left = queued_ + (numberedEnd_ - numberedNext_);
  return static_cast<int>(std::min({static_cast<std::size_t>(depth_.depth()), plan_.window, left}));
}

// Only the consumer's thread starts workers, as the pool's owner. The lock
// is let go meanwhile: the new workers start by taking it.
void Ahead::startWorkers(std::unique_lock<std::mutex>& lock) {
  int wanted = workersWanted() - started_;
  if (wanted <= 0) return;
  int before = workers_.size();
  lock.unlock();
  bool refused = false;
  try {
    workers_.start(wanted, [this] { work(); });
  } catch (...) {
    refused = true;  // out of memory: as if the system had no room for more
  }
  lock.lock();
  started_ = workers_.size();
  if (refused || started_ < before + wanted) cannotStart_ = true;
}

// A worker waits for room only at the full window: testing for exactly
// this distance meets it, as each take frees one place.
Ahead::Wake Ahead::roomToWakeFor(std::size_t held) const {
  if (plan_.wakeStretch <= 1) return Wake::kOne;
  return held + plan_.wakeStretch == plan_.window ? Wake::kAll : Wake::kNone;
}

// Called with the lock let go where it can be: the workers woken then find
// it free.
void Ahead::wake(Wake whom) {
  if (whom == Wake::kOne) workToDo_.notify_one();
  if (whom == Wake::kAll) workToDo_.notify_all();
}

// Woken also when the depth asks for more workers than run: the consumer
// starts them.
void Ahead::waitFor(const Entry& entry, std::unique_lock<std::mutex>& lock) {
  awaited_ = &entry;
  for (;;) {
    consumerWakes_.wait(lock, [&] { return entry.state != State::kRunning || workersWanted() > started_; });
    if (entry.state != State::kRunning) break;
    int before = started_;
    startWorkers(lock);
    if (started_ == before) {
      consumerWakes_.wait(lock, [&] { return entry.state != State::kRunning; });
      break;
    }
  }
  awaited_ = nullptr;
}

std::any Ahead::runHere(const Job& job, std::unique_lock<std::mutex>& lock) {
  bool judged =
      !cannotStart_ && judgements_++ % static_cast<std::size_t>(std::max(plan_.judgedEvery, 1)) == 0;
  lock.unlock();
  bool waited = false;
  std::any value;
  std::vector<Job> following;  // numbered jobs have none
  try {
    value = judged ? timedRead([&] { return work_(job, following); }, waited) : work_(job, following);
  } catch (const Failure& thrown) {
    lock.lock();
    // Workers that started may have held the descriptors meanwhile.
    if (plan_.policy == Policy::kExact && thrown.failureNumber == kFailureTooManyOpenFiles && started_ > 0) {
      return runAlone(job, lock);
    }
    throw;
  } catch (...) {
    lock.lock();
    throw;
  }
  lock.lock();
  if (judged) noteJob(waited);
  startWorkers(lock);
  return value;
}

// With the workers held back and none in flight, the job meets the limits
// that one job at a time meets.
std::any Ahead::runAlone(const Job& job, std::unique_lock<std::mutex>& lock) {
  paused_ = true;
  consumerWakes_.wait(lock, [this] { return inFlight_ == 0; });
  lock.unlock();
  std::any value;
  std::vector<Job> following;
  try {
    value = work_(job, following);
  } catch (...) {
    lock.lock();
    paused_ = false;
    workToDo_.notify_all();
    throw;
  }
  lock.lock();
  paused_ = false;
  workToDo_.notify_all();
  return value;
}

std::any Ahead::takeNext() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (numberedTaken_ >= numberedEnd_) return {};
  Job job;
  job.number = numberedTaken_;
  if (numberedTaken_ == numberedNext_) {
    // No worker has come to it: done here.
    ++numberedNext_;
    ++numberedTaken_;
    return runHere(job, lock);
  }
  Entry& entry = ring_[numberedTaken_ % ring_.size()];
  if (entry.state == State::kRunning) waitFor(entry, lock);
  State state = entry.state;
  std::any value = std::move(entry.value);
  std::exception_ptr failure = std::move(entry.failure);
  entry.state = State::kQueued;
  ++numberedTaken_;
  Wake whom = roomToWakeFor(numberedNext_ - numberedTaken_);
  if (state == State::kDone) {
    lock.unlock();
    wake(whom);
    return value;
  }
  wake(whom);
  if (state == State::kAgain) return runAlone(job, lock);
  if (plan_.policy == Policy::kExact) std::rethrow_exception(failure);
  return runHere(job, lock);
}

Ahead::Entry Ahead::takeFirst() {
  Order::iterator first = order_.begin();
  byKey_.erase(first->job.key);
  if (first->state == State::kQueued) {
    --queued_;
  } else if (first->state != State::kFailed) {
    --held_;
  }
  if (cursorValid_) {
    if (cursor_ == first) {
      cursorValid_ = false;
    } else {
      --cursorAt_;
    }
  }
  Entry entry = std::move(*first);
  recycle(first);
  return entry;
}

// A job being done is left to its worker, whose result goes nowhere.
void Ahead::passFirst() {
  Order::iterator first = order_.begin();
  if (first->state != State::kRunning) {
    takeFirst();
    return;
  }
  byKey_.erase(first->job.key);
  --held_;
  if (cursorValid_) --cursorAt_;  // the cursor is never at a job being done
  first->passedBy = true;
  passedBy_.splice(passedBy_.end(), order_, first);
}

std::optional<std::any> Ahead::take(const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = byKey_.find(key);
  if (found == byKey_.end()) return std::nullopt;
  Order::iterator at = found->second;
  while (order_.begin() != at) passFirst();
  if (at->state == State::kRunning) waitFor(*at, lock);
  Entry taken = takeFirst();
  startWorkers(lock);
  Wake whom = roomToWakeFor(held_);
  lock.unlock();
  wake(whom);
  if (taken.state != State::kDone) return std::nullopt;
  return std::move(taken.value);
}

}  // namespace klangix
