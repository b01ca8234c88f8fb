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
    if (!job.key.empty() && byKey_.contains(job.key)) continue;
    Order::iterator entry = order_.emplace(before);
    entry->job = std::move(job);
    ++queued_;
    if (!entry->job.key.empty()) byKey_.emplace(entry->job.key, entry);
  }
  // Jobs may now stand before the cursor.
  cursorValid_ = false;
}

// The first job no one has taken, while the depth and the window leave
// room for it; order_.end() where none is.
Ahead::Order::iterator Ahead::claimable() {
  if (stopping_ || paused_ || inFlight_ >= depth_.depth() || held_ >= plan_.window) return order_.end();
  if (!cursorValid_) {
    cursor_ = order_.begin();
    cursorAt_ = 0;
    cursorValid_ = true;
  }
  while (cursor_ != order_.end() && cursor_->state != State::kQueued) {
    ++cursor_;
    ++cursorAt_;
  }
  if (cursorAt_ >= plan_.window) return order_.end();
  if (cursor_ == order_.end()) {
    if (numberedNext_ >= numberedEnd_) return order_.end();
    try {
      cursor_ = order_.emplace(order_.end());
    } catch (...) {
      return order_.end();  // out of memory: the consumer does the job in its turn
    }
    cursor_->job.number = numberedNext_++;
    ++queued_;
  }
  return cursor_;
}

void Ahead::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Order::iterator entry;
    workToDo_.wait(lock, [&] { return stopping_ || (entry = claimable()) != order_.end(); });
    if (stopping_) return;
    entry->state = State::kRunning;
    --queued_;
    ++held_;
    ++inFlight_;
    bool judged = judgements_++ % static_cast<std::size_t>(std::max(plan_.judgedEvery, 1)) == 0;
    // The job itself stays as it is while it runs, even where the consumer
    // passes it by: this thread may read it without the lock.
    const Job& job = entry->job;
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
    if (entry->passedBy) {
      passedBy_.erase(entry);
      workToDo_.notify_one();
    } else {
      finished(entry, std::move(value), std::move(failure), again);
      if (!following.empty()) {
        try {
          insert(std::next(entry), following);
        } catch (...) {
          // Only guesses are lost: the consumer finds them itself.
        }
        workToDo_.notify_all();
      }
    }
    // The consumer waits for one job, or for the last one in flight while
    // it holds the others back.
    if (&*entry == awaited_ || (paused_ && inFlight_ == 0)) consumerWakes_.notify_one();
  }
}

void Ahead::finished(Order::iterator entry, std::any value, std::exception_ptr failure, bool again) {
  if (again) {
    entry->state = State::kAgain;
  } else if (plan_.policy == Policy::kAdvisory && (failure || !value.has_value())) {
    // Nothing to hand over: its place in the window is free at once.
    entry->state = State::kFailed;
    --held_;
    workToDo_.notify_one();
  } else if (failure) {
    entry->state = State::kFailed;
    entry->failure = std::move(failure);
  } else {
    entry->state = State::kDone;
    entry->value = std::move(value);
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

Ahead::Entry Ahead::takeFirst() {
  Order::iterator first = order_.begin();
  if (!first->job.key.empty()) byKey_.erase(first->job.key);
  if (first->state == State::kQueued) {
    --queued_;
  } else if (first->state != State::kFailed || plan_.policy == Policy::kExact) {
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
  order_.erase(first);
  // A worker waits for room only at the full window: testing for exactly
  // this distance meets it, as each take frees one place.
  if (plan_.wakeStretch <= 1) {
    workToDo_.notify_one();
  } else if (held_ + plan_.wakeStretch == plan_.window) {
    workToDo_.notify_all();
  }
  return entry;
}

// A job being done is left to its worker, whose result goes nowhere.
void Ahead::passFirst() {
  Order::iterator first = order_.begin();
  if (first->state != State::kRunning) {
    takeFirst();
    return;
  }
  if (!first->job.key.empty()) byKey_.erase(first->job.key);
  --held_;
  if (cursorValid_) --cursorAt_;  // the cursor is never at a job being done
  first->passedBy = true;
  passedBy_.splice(passedBy_.end(), order_, first);
  workToDo_.notify_one();
}

// Woken also when the depth asks for more workers than run: the consumer
// starts them.
void Ahead::waitFor(Order::iterator entry, std::unique_lock<std::mutex>& lock) {
  awaited_ = &*entry;
  for (;;) {
    consumerWakes_.wait(lock, [&] { return entry->state != State::kRunning || workersWanted() > started_; });
    if (entry->state != State::kRunning) break;
    int before = started_;
    startWorkers(lock);
    if (started_ == before) {
      consumerWakes_.wait(lock, [&] { return entry->state != State::kRunning; });
      break;
    }
  }
  awaited_ = nullptr;
}

std::any Ahead::runHere(Job job, std::unique_lock<std::mutex>& lock) {
  bool judged =
      !cannotStart_ && judgements_++ % static_cast<std::size_t>(std::max(plan_.judgedEvery, 1)) == 0;
  lock.unlock();
  bool waited = false;
  std::any value;
  std::vector<Job> following;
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
  if (!following.empty()) insert(order_.begin(), following);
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
  if (!following.empty()) insert(order_.begin(), following);
  return value;
}

std::any Ahead::takeNext() {
  std::unique_lock<std::mutex> lock(mutex_);
  startWorkers(lock);
  if (order_.empty()) {
    if (numberedNext_ >= numberedEnd_) return {};
    // No worker has come to it: done here, without a place in the order.
    Job job;
    job.number = numberedNext_++;
    return runHere(std::move(job), lock);
  }
  Order::iterator first = order_.begin();
  if (first->state == State::kQueued) return runHere(std::move(takeFirst().job), lock);
  if (first->state == State::kRunning) waitFor(first, lock);
  Entry taken = takeFirst();
  switch (taken.state) {
    case State::kDone:
      return std::move(taken.value);
    case State::kAgain:
      return runAlone(taken.job, lock);
    case State::kFailed:
      if (plan_.policy == Policy::kExact) std::rethrow_exception(taken.failure);
      return runHere(std::move(taken.job), lock);
    case State::kQueued:
    case State::kRunning:
      break;
  }
  return {};
}

std::optional<std::any> Ahead::take(const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = byKey_.find(key);
  if (found == byKey_.end()) return std::nullopt;
  Order::iterator entry = found->second;
  while (order_.begin() != entry) passFirst();
  if (entry->state == State::kRunning) waitFor(entry, lock);
  Entry taken = takeFirst();
  startWorkers(lock);
  if (taken.state != State::kDone) return std::nullopt;
  return std::move(taken.value);
}

}  // namespace klangix
