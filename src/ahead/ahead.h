#pragma once

#include <algorithm>
#include <any>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ahead/adaptive_depth.h"
#include "ahead/worker_pool.h"
#include "base/failure.h"

namespace klangix {

// Work that waits on the file system (a share, a cold disk), done by worker
// threads ahead of the one thread that needs it, so that the waits overlap
// instead of coming one after another. The jobs stand in an order, and the
// one consumer takes them in it; workers take the first jobs no one has
// taken, as far ahead as the window lets them.
//
// How many jobs are in flight at once follows what they cost
// (adaptive_depth.h), up to the plan's `most`: about one per processor
// while they are answered from the cache, more while most of them wait.
// Workers start only as the depth asks for them, and only the consumer's
// thread starts them; where the system refuses a thread, the run goes on
// with those that started, down to none, and the consumer then does every
// job itself.
template <typename Result>
class Ahead {
 public:
  enum class Policy {
    // The consumer meets every result and failure as it would have met
    // them doing the job itself, in its turn. A job that ran out of
    // descriptors beside others is done again on the consumer's thread
    // with no other job in flight, so that a low limit gives what one job
    // at a time gives.
    kExact,
    // A result may be missing: a job that failed, or one the consumer
    // passed by, leaves nothing, and the consumer does the work itself.
    kAdvisory,
  };

  struct Plan {
    Policy policy = Policy::kExact;
    int most = 1;              // jobs in flight at once, at most
    int startingDepth = 0;     // in flight at the start, at most one per processor
    // Jobs taken by workers and not yet by the consumer, at most; with 0
    // no worker starts, and the consumer does every job itself.
    std::size_t window = 1;
    // Workers that wait for room in the window are woken once this many
    // places are free, not for every place: a wake per job costs more than
    // a job answered from the cache.
    std::size_t wakeStretch = 1;
    int judgedEvery = 1;       // every n-th job is judged: judging costs two system calls
    // Numbered jobs that come a few at a time find room ahead for this many
    // from the first on (within the window); else for the first count added.
    std::size_t numberedRoom = 0;
    // Numbered jobs whose results the consumer takes faster than a worker
    // does a job (a list's probes): it does a job no one has taken rather
    // than wait for a worker, and each time it finds its next result not
    // yet there the depth doubles, up to one per processor, waiting or not.
    bool consumerHelps = false;
  };

  // An engine serves numbered jobs (addNumbered, takeNext) or keyed ones
  // (addFirst, take), not both.
  struct Job {
    std::string key;  // how take() finds it; empty for the numbered jobs
    std::size_t number = 0;
    std::any payload;
  };
  // Does `job` on any thread and gives its result; keyed jobs found
  // meanwhile that come right after it in the order go to `following`.
  using Work = std::function<Result(const Job& job, std::vector<Job>& following)>;

  Ahead(const Plan& plan, Work work, WorkerPool::StartThread startThread = host::startThread);
  ~Ahead();  // stops the workers and waits for them; what they did is dropped
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // Jobs numbered on from the last, `count` more, follow in number order.
  void addNumbered(std::size_t count);
  // The result of the next numbered job, waiting while a worker does it,
  // or done on this thread where none has taken it. Exact: throws what the
  // job threw. Advisory: a job that failed on a worker is done here.
  Result takeNext();

  // Keyed `jobs` come first in the order, before everything known so far;
  // a key already known keeps its place.
  void addFirst(std::vector<Job> jobs);
  // Advisory: the result a worker had for the job of `key`, waiting while
  // one does it; none where no worker took it or it failed, or the key is
  // not known. What comes before it in the order is passed by and dropped.
  std::optional<Result> take(const std::string& key);

  int depth() const;  // for the tests

 private:
  enum class State { kQueued, kRunning, kDone, kAgain, kFailed };
  enum class Wake { kNone, kOne, kStretch };
  struct Entry {
    Job job;
    State state = State::kQueued;
    std::optional<Result> value;
    std::exception_ptr failure;
    bool passedBy = false;  // in passedBy_, its result for no one
  };
  using Order = std::list<Entry>;
  using At = typename Order::iterator;
  // A job a worker has taken: in the ring, or at `at` in the order.
  struct Claim {
    Entry* entry = nullptr;
    At at;
    std::size_t number = 0;  // of a numbered job
  };

  // What a job gave, done on any thread.
  struct Outcome {
    std::optional<Result> value;
    std::exception_ptr failure;
    bool again = false;  // to be done again with no other job in flight
    bool waited = false;  // where it was judged
  };

  Claim claimable();
  Claim claimableKeyed();
  void work();
  Outcome attempt(const Job& job, bool judged, std::vector<Job>& following);
  Result runHere(const Job& job, std::unique_lock<std::mutex>& lock);
  bool helpAhead(std::unique_lock<std::mutex>& lock);
  Result runAlone(const Job& job, std::unique_lock<std::mutex>& lock);
  void finished(Entry& entry, bool numbered, std::optional<Result> value, std::exception_ptr failure, bool again);
  void insert(At before, std::vector<Job>& jobs);
  At newEntry(At before);
  void recycle(At entry);
  Entry takeFirst();
  void passFirst();
  void leavesOrder(At first);
  Wake roomToWakeFor(std::size_t held) const;
  void wake(Wake whom);
  void waitFor(const Entry& entry, State undone, std::unique_lock<std::mutex>& lock);
  int workersWanted() const;
  void startWorkers(std::unique_lock<std::mutex>& lock);
  void noteJob(bool waited);
  bool judgeThisOne();

  const Plan plan_;
  const Work work_;
  mutable std::mutex mutex_;
  // Two, so that a result wakes only the consumer and a free place only
  // workers: with one, every handover would wake every thread.
  std::condition_variable workToDo_;
  std::condition_variable consumerWakes_;
  // Guarded by mutex_. Numbered jobs: job n in place n & ringMask_ of the
  // ring, from the next one the consumer takes to the next one a worker
  // takes, at most ringHolds_ of them (the window, or fewer where fewer
  // jobs come); places in one array of a power of two, as they come
  // thousands a second.
  std::vector<Entry> ring_;
  std::size_t ringMask_ = 0;
  std::size_t ringHolds_ = 0;
  std::size_t numberedTaken_ = 0;  // the next the consumer takes
  std::size_t numberedNext_ = 0;   // the next a worker takes
  std::size_t numberedEnd_ = 0;
  // Keyed jobs: in walk order, as they come and go anywhere in it.
  Order order_;
  Order passedBy_;  // jobs the consumer passed by while a worker ran them
  Order spare_;     // places of jobs taken, for the next ones
  std::unordered_map<std::string, At> byKey_;
  // Every job before `cursor_` has been taken by a worker; `cursorAt_` is
  // its place in the order. Invalid after jobs came before it.
  At cursor_;
  std::size_t cursorAt_ = 0;
  bool cursorValid_ = false;
  std::size_t queued_ = 0;  // keyed jobs no one has taken
  std::size_t held_ = 0;    // keyed jobs taken by workers, not yet by the consumer
  int inFlight_ = 0;        // jobs inside a worker now
  std::size_t waiting_ = 0;  // workers waiting for a job
  int untilJudged_ = 1;  // jobs until the next one judged
  std::atomic<bool> readsTell_{false};  // judgedRead: the jobs' reads tell whether they waited
  const Entry* awaited_ = nullptr;  // the job the consumer waits for
  AdaptiveDepth depth_;
  int started_ = 0;
  bool paused_ = false;
  bool stopping_ = false;
  bool cannotStart_ = false;  // the system refused a worker: none more is tried
  // The consumer's thread only:
  WorkerPool workers_;
};

// What follows is the engine itself, one for each kind of result.
template <typename Result>
Ahead<Result>::Ahead(const Plan& plan, Work work, WorkerPool::StartThread startThread)
    : plan_(plan),
      work_(std::move(work)),
      cursor_(order_.end()),
      depth_(plan.most, plan.startingDepth, plan.judgedEvery),
      cannotStart_(plan.window == 0),
      workers_(startThread) {}

template <typename Result>
Ahead<Result>::~Ahead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workToDo_.notify_all();
  workers_.join();
}

template <typename Result>
int Ahead<Result>::depth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return depth_.depth();
}

template <typename Result>
void Ahead<Result>::addNumbered(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (plan_.window > 0 && ring_.empty()) {
    ringHolds_ = std::min(plan_.window, std::max<std::size_t>({count, plan_.numberedRoom, 1}));
    ring_.resize(std::bit_ceil(ringHolds_));
    ringMask_ = ring_.size() - 1;
  }
  numberedEnd_ += count;
  workToDo_.notify_all();
  startWorkers(lock);
}

template <typename Result>
void Ahead<Result>::addFirst(std::vector<Job> jobs) {
  std::unique_lock<std::mutex> lock(mutex_);
  insert(order_.begin(), jobs);
  workToDo_.notify_all();
  startWorkers(lock);
}

template <typename Result>
void Ahead<Result>::insert(At before, std::vector<Job>& jobs) {
  for (Job& job : jobs) {
    if (byKey_.contains(job.key)) continue;
    At entry = newEntry(before);
    entry->job = std::move(job);
    ++queued_;
    byKey_.emplace(entry->job.key, entry);
  }
  // Jobs may now stand before the cursor.
  cursorValid_ = false;
}

// The places of jobs taken are kept for the next jobs: a job then costs no
// allocation under the lock.
template <typename Result>
typename Ahead<Result>::At Ahead<Result>::newEntry(At before) {
  if (spare_.empty()) return order_.emplace(before);
  At entry = spare_.begin();
  order_.splice(before, spare_, entry);
  return entry;
}

template <typename Result>
void Ahead<Result>::recycle(At entry) {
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
template <typename Result>
typename Ahead<Result>::Claim Ahead<Result>::claimable() {
  if (stopping_ || paused_ || inFlight_ >= depth_.depth()) return {};
  if (numberedNext_ < numberedEnd_) {
    if (numberedNext_ - numberedTaken_ >= ringHolds_) return {};
    // Its place is left as it is until the job is done: the consumer knows
    // a job taken and not done by that.
    Entry& entry = ring_[numberedNext_ & ringMask_];
    std::size_t number = numberedNext_++;
    return Claim{&entry, order_.end(), number};
  }
  return claimableKeyed();
}

// The first keyed job no one has taken, within the window's reach of the
// front.
template <typename Result>
typename Ahead<Result>::Claim Ahead<Result>::claimableKeyed() {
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
  return Claim{&*cursor_, cursor_, 0};
}

template <typename Result>
void Ahead<Result>::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Claim claim;
    while (!stopping_ && (claim = claimable()).entry == nullptr) {
      ++waiting_;
      workToDo_.wait(lock);
      --waiting_;
    }
    if (stopping_) return;
    Entry& entry = *claim.entry;
    const bool numbered = claim.at == order_.end();
    Job numberedJob;
    numberedJob.number = claim.number;
    if (!numbered) entry.state = State::kRunning;
    ++inFlight_;
    bool judged = judgeThisOne();
    // A keyed job stays as it is while it runs, even where the consumer
    // passes it by: this thread may read it without the lock.
    const Job& job = numbered ? numberedJob : entry.job;
    lock.unlock();
    std::vector<Job> following;
    Outcome outcome = attempt(job, judged, following);
    lock.lock();
    --inFlight_;
    if (judged) noteJob(outcome.waited);
    if (entry.passedBy) {
      passedBy_.erase(claim.at);  // seldom: a walk that passes its guesses by
      workToDo_.notify_one();
      continue;
    }
    finished(entry, numbered, std::move(outcome.value), std::move(outcome.failure), outcome.again);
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

// Without the lock. A job that ran out of descriptors beside others is to
// be done again alone (exact); any other failure is kept for its turn, out
// of memory among them.
template <typename Result>
typename Ahead<Result>::Outcome Ahead<Result>::attempt(const Job& job, bool judged, std::vector<Job>& following) {
  Outcome outcome;
  try {
    outcome.value = judged ? judgedRead([&] { return work_(job, following); }, outcome.waited, readsTell_)
                           : work_(job, following);
  } catch (const Failure& thrown) {
    outcome.again = plan_.policy == Policy::kExact && thrown.failureNumber == kFailureTooManyOpenFiles;
    if (!outcome.again) outcome.failure = std::current_exception();
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  return outcome;
}

template <typename Result>
void Ahead<Result>::finished(Entry& entry, bool numbered, std::optional<Result> value, std::exception_ptr failure,
                             bool again) {
  if (again) {
    entry.state = State::kAgain;
  } else if (plan_.policy == Policy::kAdvisory && failure) {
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

// Every judgedEvery-th job, counted down: no division under the lock.
template <typename Result>
bool Ahead<Result>::judgeThisOne() {
  if (--untilJudged_ > 0) return false;
  untilJudged_ = std::max(plan_.judgedEvery, 1);
  return true;
}

// The depth is judged by jobs on every thread; with no worker started, a
// single job that waited asks for company at once.
template <typename Result>
void Ahead<Result>::noteJob(bool waited) {
  if (!depth_.note(waited, started_ == 0, wallNanoseconds())) return;
  workToDo_.notify_all();
  if (workersWanted() > started_) consumerWakes_.notify_one();  // the consumer starts more
}

// Up to the depth and the window, never more than there are jobs left to
// take.
template <typename Result>
int Ahead<Result>::workersWanted() const {
  if (cannotStart_ || stopping_) return 0;
  std::size_t left = queued_ + (numberedEnd_ - numberedNext_);
  return static_cast<int>(std::min({static_cast<std::size_t>(depth_.depth()), plan_.window, left}));
}

// Only the consumer's thread starts workers, as the pool's owner. The lock
// is let go meanwhile: the new workers start by taking it.
template <typename Result>
void Ahead<Result>::startWorkers(std::unique_lock<std::mutex>& lock) {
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
template <typename Result>
typename Ahead<Result>::Wake Ahead<Result>::roomToWakeFor(std::size_t held) const {
  if (plan_.wakeStretch <= 1) return Wake::kOne;
  return held + plan_.wakeStretch == plan_.window ? Wake::kStretch : Wake::kNone;
}

// With the lock held: woken after it is let go, the workers would meet the
// consumer's next take at the lock more often (measured: a fifth slower on
// a warm area). For a stretch, as many as it has places: all of them would
// meet at the lock, and all but those go back to sleep (with 256 workers
// on a cold disk, a fifth more of the run's time).
template <typename Result>
void Ahead<Result>::wake(Wake whom) {
  if (whom == Wake::kOne) workToDo_.notify_one();
  if (whom != Wake::kStretch) return;
  if (waiting_ <= plan_.wakeStretch) {
    workToDo_.notify_all();  // one call for all of them
    return;
  }
  for (std::size_t i = 0; i < plan_.wakeStretch; ++i) workToDo_.notify_one();
}

// Until `entry` is no longer in state `undone` (a keyed job running, a
// numbered one's place not yet filled). Woken also when the depth asks for
// more workers than run: the consumer starts them.
template <typename Result>
void Ahead<Result>::waitFor(const Entry& entry, State undone, std::unique_lock<std::mutex>& lock) {
  awaited_ = &entry;
  for (;;) {
    consumerWakes_.wait(lock, [&] { return entry.state != undone || workersWanted() > started_; });
    if (entry.state != undone) break;
    int before = started_;
    startWorkers(lock);
    if (started_ == before) {
      consumerWakes_.wait(lock, [&] { return entry.state != undone; });
      break;
    }
  }
  awaited_ = nullptr;
}

// While a worker still runs the job the consumer takes next, the consumer
// does the next one no one has taken rather than sleep, where the depth
// leaves room for one more in flight: a job answered from the cache costs
// less than the wake that would end the sleep, and where the workers are
// few the consumer would wait for nearly every job (measured: --jobs=2 on
// a warm area slower than --jobs=1). Its result waits in the ring for its
// turn like a worker's. False where there was none to do.
template <typename Result>
bool Ahead<Result>::helpAhead(std::unique_lock<std::mutex>& lock) {
  if (numberedNext_ >= numberedEnd_) return false;
  Claim claim = claimable();
  if (claim.entry == nullptr || claim.at != order_.end()) return false;
  Entry& entry = *claim.entry;
  Job job;
  job.number = claim.number;
  ++inFlight_;
  bool judged = judgeThisOne();
  lock.unlock();
  std::vector<Job> following;  // numbered jobs have none
  Outcome outcome = attempt(job, judged, following);
  lock.lock();
  --inFlight_;
  if (judged) noteJob(outcome.waited);
  finished(entry, true, std::move(outcome.value), std::move(outcome.failure), outcome.again);
  startWorkers(lock);
  return true;
}

template <typename Result>
Result Ahead<Result>::runHere(const Job& job, std::unique_lock<std::mutex>& lock) {
  bool judged = !cannotStart_ && judgeThisOne();
  lock.unlock();
  bool waited = false;
  std::optional<Result> value;
  std::vector<Job> following;  // numbered jobs have none
  try {
    value = judged ? judgedRead([&] { return work_(job, following); }, waited, readsTell_) : work_(job, following);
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
  return std::move(*value);
}

// With the workers held back and none in flight, the job meets the limits
// that one job at a time meets.
template <typename Result>
Result Ahead<Result>::runAlone(const Job& job, std::unique_lock<std::mutex>& lock) {
  paused_ = true;
  consumerWakes_.wait(lock, [this] { return inFlight_ == 0; });
  lock.unlock();
  std::optional<Result> value;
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
  return std::move(*value);
}

template <typename Result>
Result Ahead<Result>::takeNext() {
  if (plan_.window == 0) {
    // No worker ever starts: the consumer's own, without a lock.
    if (numberedTaken_ >= numberedEnd_) return Result{};  // past the last
    Job job;
    job.number = numberedTaken_++;
    numberedNext_ = numberedTaken_;
    std::vector<Job> following;
    return work_(job, following);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (numberedTaken_ >= numberedEnd_) return Result{};  // past the last
  if (numberedTaken_ == numberedNext_) {
    // No worker has come to it: done here.
    Job job;
    job.number = numberedNext_++;
    ++numberedTaken_;
    return runHere(job, lock);
  }
  Entry& entry = ring_[numberedTaken_ & ringMask_];
  if (entry.state == State::kQueued && plan_.consumerHelps) {
    if (depth_.resultAwaited()) startWorkers(lock);
    while (entry.state == State::kQueued && helpAhead(lock)) {
    }
  }
  if (entry.state == State::kQueued) waitFor(entry, State::kQueued, lock);
  State state = entry.state;
  std::optional<Result> value = std::move(entry.value);
  std::exception_ptr failure = std::move(entry.failure);
  entry.state = State::kQueued;
  ++numberedTaken_;
  Wake whom = roomToWakeFor(numberedNext_ - numberedTaken_);
  if (state == State::kDone) {
    wake(whom);
    return std::move(*value);
  }
  wake(whom);
  Job job;
  job.number = numberedTaken_ - 1;
  if (state == State::kAgain) return runAlone(job, lock);
  if (plan_.policy == Policy::kExact) std::rethrow_exception(failure);
  return runHere(job, lock);
}

// The first job leaves the order. The cursor may still be at it (the job it
// last gave a worker): it is not to follow the job out of the order, and
// the next claim looks for its place afresh.
template <typename Result>
void Ahead<Result>::leavesOrder(At first) {
  if (!cursorValid_) return;
  if (cursor_ == first) {
    cursorValid_ = false;
  } else {
    --cursorAt_;
  }
}

template <typename Result>
typename Ahead<Result>::Entry Ahead<Result>::takeFirst() {
  At first = order_.begin();
  byKey_.erase(first->job.key);
  if (first->state == State::kQueued) {
    --queued_;
  } else if (first->state != State::kFailed) {
    --held_;
  }
  leavesOrder(first);
  Entry entry = std::move(*first);
  recycle(first);
  return entry;
}

// A job being done is left to its worker, whose result goes nowhere.
template <typename Result>
void Ahead<Result>::passFirst() {
  At first = order_.begin();
  if (first->state != State::kRunning) {
    takeFirst();
    return;
  }
  byKey_.erase(first->job.key);
  --held_;
  leavesOrder(first);
  first->passedBy = true;
  passedBy_.splice(passedBy_.end(), order_, first);
}

template <typename Result>
std::optional<Result> Ahead<Result>::take(const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = byKey_.find(key);
  if (found == byKey_.end()) return std::nullopt;
  At at = found->second;
  while (order_.begin() != at) passFirst();
  if (at->state == State::kRunning) waitFor(*at, State::kRunning, lock);
  Entry taken = takeFirst();
  wake(roomToWakeFor(held_));
  startWorkers(lock);
  if (taken.state != State::kDone) return std::nullopt;
  return std::move(taken.value);
}

// Jobs 0 to count - 1, each done once by `each`, on up to `threads`
// threads (advisory: a job no worker did, or one that failed there, this
// thread does), `startingDepth` of them in flight at first and at most
// `window` ahead, every job judged: for looks at the file system that each
// may wait long and hand nothing over but being done.
template <typename Each>
void doEachAhead(std::size_t count, int threads, int startingDepth, std::size_t window, Each each) {
  if (count == 0) return;
  typename Ahead<bool>::Plan plan;
  plan.policy = Ahead<bool>::Policy::kAdvisory;
  plan.most = threads;
  plan.startingDepth = startingDepth;
  plan.window = threads <= 1 ? 0 : std::min(count, window);
  plan.wakeStretch = 1;
  plan.judgedEvery = 1;
  Ahead<bool> jobs(plan, [&](const Ahead<bool>::Job& job, std::vector<Ahead<bool>::Job>&) {
    each(job.number);
    return true;
  });
  jobs.addNumbered(count);
  for (std::size_t i = 0; i < count; ++i) jobs.takeNext();
}

}  // namespace klangix
