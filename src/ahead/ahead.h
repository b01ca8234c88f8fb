#pragma once

#include <any>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ahead/adaptive_depth.h"
#include "ahead/worker_pool.h"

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
  using Work = std::function<std::any(const Job& job, std::vector<Job>& following)>;

  Ahead(const Plan& plan, Work work, WorkerPool::StartThread startThread = host::startThread);
  ~Ahead();  // stops the workers and waits for them; what they did is dropped
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // Jobs numbered on from the last, `count` more, follow in number order.
  void addNumbered(std::size_t count);
  // The result of the next numbered job, waiting while a worker does it,
  // or done on this thread where none has taken it. Exact: throws what the
  // job threw. Advisory: a job that failed on a worker is done here.
  std::any takeNext();

  // Keyed `jobs` come first in the order, before everything known so far;
  // a key already known keeps its place.
  void addFirst(std::vector<Job> jobs);
  // Advisory: the result a worker had for the job of `key`, waiting while
  // one does it; none where no worker took it or it failed, or the key is
  // not known. What comes before it in the order is passed by and dropped.
  std::optional<std::any> take(const std::string& key);

  int depth() const;  // for the tests

 private:
  enum class State { kQueued, kRunning, kDone, kAgain, kFailed };
  enum class Wake { kNone, kOne, kAll };
  struct Entry {
    Job job;
    State state = State::kQueued;
    std::any value;
    std::exception_ptr failure;
    bool passedBy = false;  // in passedBy_, its result for no one
  };
  using Order = std::list<Entry>;
  // A job a worker has taken: in the ring, or at `at` in the order.
  struct Claim {
    Entry* entry = nullptr;
    Order::iterator at;
  };

  Claim claimable();
  Claim claimableKeyed();
  void work();
  std::any runHere(const Job& job, std::unique_lock<std::mutex>& lock);
  std::any runAlone(const Job& job, std::unique_lock<std::mutex>& lock);
  void finished(Entry& entry, bool numbered, std::any value, std::exception_ptr failure, bool again);
  void insert(Order::iterator before, std::vector<Job>& jobs);
  Order::iterator newEntry(Order::iterator before);
  void recycle(Order::iterator entry);
  Entry takeFirst();
  void passFirst();
  Wake roomToWakeFor(std::size_t held) const;
  void wake(Wake whom);
  void waitFor(const Entry& entry, std::unique_lock<std::mutex>& lock);
  int workersWanted() const;
  void startWorkers(std::unique_lock<std::mutex>& lock);
  void noteJob(bool waited);

  const Plan plan_;
  const Work work_;
  mutable std::mutex mutex_;
  // Two, so that a result wakes only the consumer and a free place only
  // workers: with one, every handover would wake every thread.
  std::condition_variable workToDo_;
  std::condition_variable consumerWakes_;
  // Guarded by mutex_. Numbered jobs: job n in place n % window of the
  // ring, from the next one the consumer takes to the next one a worker
  // takes; a place in one array, as they come thousands a second.
  std::vector<Entry> ring_;
  std::size_t numberedTaken_ = 0;  // the next the consumer takes
  std::size_t numberedNext_ = 0;   // the next a worker takes
  std::size_t numberedEnd_ = 0;
  // Keyed jobs: in walk order, as they come and go anywhere in it.
  Order order_;
  Order passedBy_;  // jobs the consumer passed by while a worker ran them
  Order spare_;     // places of jobs taken, for the next ones
  std::unordered_map<std::string, Order::iterator> byKey_;
  // Every job before `cursor_` has been taken by a worker; `cursorAt_` is
  // its place in the order. Invalid after jobs came before it.
  Order::iterator cursor_;
  std::size_t cursorAt_ = 0;
  bool cursorValid_ = false;
  std::size_t queued_ = 0;  // keyed jobs no one has taken
  std::size_t held_ = 0;    // keyed jobs taken by workers, not yet by the consumer
  int inFlight_ = 0;        // jobs inside a worker now
  std::size_t judgements_ = 0;
  const Entry* awaited_ = nullptr;  // the job the consumer waits for
  AdaptiveDepth depth_;
  int started_ = 0;
  bool paused_ = false;
  bool stopping_ = false;
  bool cannotStart_ = false;  // the system refused a worker: none more is tried
  // The consumer's thread only:
  WorkerPool workers_;
};

}  // namespace klangix
