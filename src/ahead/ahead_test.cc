// The engine against jobs of the test's own. Exact: what takeNext() hands
// over must be what the job gives, in order, failures included, whatever
// the number of workers. Advisory: what take() hands over is a job's own
// result or nothing, and nothing is lost that the consumer cannot do
// itself.

#include "ahead/ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "base/failure.h"
#include "collect/file_list.h"
#include "platform/processor_time.h"
#include "probe/module_info.h"

namespace klangix {
namespace {

FileList namesUpTo(int count) {
  FileList list;
  for (int i = 0; i < count; ++i) list.names.emplace_back("M" + std::to_string(i) + ".MOD");
  return list;
}

// What a name stands for: a module titled after it, or none for every
// seventh name, so that both kinds are handed over.
std::optional<ModuleInfo> fakeProbe(std::string_view name) {
  int number = std::stoi(std::string(name.substr(1)));
  if (number % 7 == 3) return std::nullopt;
  return ModuleInfo{"Title " + std::string(name), static_cast<std::uint8_t>(number % 32)};
}

std::optional<ModuleInfo> fakeProbeOf(const FileName& slot) { return fakeProbe(slot.view()); }

constexpr int kJobs[] = {1, 2, 16, 256};
constexpr std::size_t kWindow = 256;

// The listing's probes: numbered jobs over a list of names, exact, as far
// ahead as the window.
class Probes {
 public:
  using Probe = std::function<std::optional<ModuleInfo>(const FileName& name)>;
  Probes(const FileList& list, Probe probe, int jobs, WorkerPool::StartThread start = host::startThread)
      : ahead_(planFor(list, jobs),
               [&list, probe](const Engine::Job& job, std::vector<Engine::Job>&) {
                 return probe(list.names[job.number]);
               },
               start) {
    ahead_.addNumbered(list.names.size());
  }
  std::optional<ModuleInfo> take() { return ahead_.takeNext(); }

 private:
  using Engine = Ahead<std::optional<ModuleInfo>>;
  static Engine::Plan planFor(const FileList& list, int jobs) {
    Engine::Plan plan;
    plan.policy = Engine::Policy::kExact;
    plan.most = jobs;
    plan.startingDepth = static_cast<int>(list.names.size() / 128);
    plan.window = jobs <= 1 ? 0 : kWindow;
    plan.wakeStretch = 32;
    plan.judgedEvery = 4;
    return plan;
  }
  Engine ahead_;
};

// The Failure take() threw, none when it returned.
std::optional<Failure> failureOfTake(Probes& probes) {
  try {
    probes.take();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

TEST(Ahead, HandsOverEveryProbeInListOrder) {
  for (int count : {0, 1, 2, 255, 256, 257, 1000}) {
    FileList list = namesUpTo(count);
    for (int jobs : kJobs) {
      Probes probes(list, fakeProbeOf, jobs);
      for (int i = 0; i < count; ++i) {
        std::optional<ModuleInfo> expected = fakeProbe(list.names[i].view());
        std::optional<ModuleInfo> got = probes.take();
        ASSERT_EQ(got.has_value(), expected.has_value()) << count << " names, " << jobs << " jobs, name " << i;
        if (!got) continue;
        EXPECT_EQ(got->title, expected->title) << count << " names, " << jobs << " jobs, name " << i;
        EXPECT_EQ(got->channelCount, expected->channelCount) << count << " names, " << jobs << " jobs, name " << i;
      }
    }
  }
}

TEST(Ahead, NeverProbesMoreThanTheWindowAhead) {
  FileList list = namesUpTo(3000);
  for (int jobs : kJobs) {
    std::atomic<std::size_t> taken{0};  // names the writer has taken or is taking
    std::atomic<bool> beyond{false};
    Probes probes(
        list,
        [&](const FileName& slot) {
          std::string_view name = slot.view();
          std::size_t index = static_cast<std::size_t>(std::stoi(std::string(name.substr(1))));
          if (index >= taken.load() + kWindow) beyond = true;
          return fakeProbe(name);
        },
        jobs);
    for (std::size_t i = 0; i < list.names.size(); ++i) {
      // Counted before the take: the window moves on inside it.
      taken = i + 1;
      probes.take();
    }
    EXPECT_FALSE(beyond.load()) << jobs;
  }
}

// The failures a probe throws, each at name 250 of 600: the same failure
// comes out of the same take, after every name before it.
TEST(Ahead, ThrowsAtTheSameNameWhatTheProbeThrew) {
  FileList list = namesUpTo(600);
  const int kFailingName = 250;
  for (int jobs : kJobs) {
    for (bool outOfMemory : {false, true}) {
      Probes probes(
          list,
          [&](const FileName& slot) {
            std::string_view name = slot.view();
            if (name == "M250.MOD") {
              if (outOfMemory) throw std::bad_alloc();
              throw Failure{kFailureAccessDenied, Location{31}};
            }
            return fakeProbe(name);
          },
          jobs);
      for (int i = 0; i < kFailingName; ++i) ASSERT_NO_THROW(probes.take()) << jobs << " jobs, name " << i;
      if (outOfMemory) {
        EXPECT_THROW(probes.take(), std::bad_alloc) << jobs;
        continue;
      }
      std::optional<Failure> failure = failureOfTake(probes);
      ASSERT_TRUE(failure) << jobs;
      EXPECT_EQ(failure->failureNumber, kFailureAccessDenied) << jobs;
      EXPECT_EQ(failure->location, Location{31}) << jobs;
    }
  }
}

// A probe that holds a descriptor while it runs and meets a limit of
// `room` at once: the 67 of a probe beside others is retried alone, and
// only a limit that leaves no room for even one probe is 67 for the writer.
TEST(Ahead, ADescriptorLimitGivesWhatOneProbeAtATimeGives) {
  FileList list = namesUpTo(600);
  for (int room : {0, 1, 2}) {
    for (int jobs : kJobs) {
      std::atomic<int> holding{0};
      Probes probes(
          list,
          [&](const FileName& slot) {
            std::string_view name = slot.view();
            if (holding.fetch_add(1) >= room) {
              holding.fetch_sub(1);
              throw Failure{kFailureTooManyOpenFiles, Location{32}};
            }
            std::optional<ModuleInfo> info = fakeProbe(name);
            holding.fetch_sub(1);
            return info;
          },
          jobs);
      if (room == 0) {
        std::optional<Failure> failure = failureOfTake(probes);
        ASSERT_TRUE(failure) << jobs;
        EXPECT_EQ(failure->failureNumber, kFailureTooManyOpenFiles) << jobs;
        EXPECT_EQ(failure->location, Location{32}) << jobs;
        continue;
      }
      for (std::size_t i = 0; i < list.names.size(); ++i) {
        std::optional<ModuleInfo> got;
        ASSERT_NO_THROW(got = probes.take()) << "room " << room << ", " << jobs << " jobs, name " << i;
        EXPECT_EQ(got.has_value(), fakeProbe(list.names[i].view()).has_value()) << jobs << " jobs, name " << i;
      }
    }
  }
}

// The writer stops (Esc) or fails part of the way: the workers stop with
// the read-ahead, whatever they were doing.
TEST(Ahead, StopsItsWorkersWhereTheConsumerStops) {
  FileList list = namesUpTo(1000);
  for (int stopAt : {0, 1, 300}) {
    for (int jobs : kJobs) {
      std::atomic<int> probed{0};
      {
        Probes probes(
            list,
            [&](const FileName& slot) {
              std::string_view name = slot.view();
              probed.fetch_add(1);
              return fakeProbe(name);
            },
            jobs);
        for (int i = 0; i < stopAt; ++i) probes.take();
      }
      int afterStop = probed.load();
      EXPECT_GE(afterStop, stopAt) << jobs;
      EXPECT_LE(afterStop, stopAt + static_cast<int>(kWindow)) << jobs;
    }
  }
}

// How many probes are inside the probe at once, at most.
class InFlight {
 public:
  void enter() {
    int now = inside_.fetch_add(1) + 1;
    for (int most = most_.load(); now > most && !most_.compare_exchange_weak(most, now);) {
    }
  }
  void leave() { inside_.fetch_sub(1); }
  int most() const { return most_.load(); }

 private:
  std::atomic<int> inside_{0};
  std::atomic<int> most_{0};
};

// Probes that wait (a share, a cold disk: here a sleep that uses no
// processor time) bring more of them in flight than there are processors,
// up to the number of jobs and never beyond it.
TEST(Ahead, ProbesThatWaitGoDeeperThanTheProcessorsUpToTheJobs) {
  int processors = usableProcessors();
  constexpr int kJobs = 48;
  if (processors >= kJobs) GTEST_SKIP() << "as many processors as jobs: no depth beyond them to show";
  FileList list = namesUpTo(1500);
  InFlight inFlight;
  Probes probes(
      list,
      [&](const FileName& slot) {
        std::string_view name = slot.view();
        inFlight.enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inFlight.leave();
        return fakeProbe(name);
      },
      kJobs);
  for (std::size_t i = 0; i < list.names.size(); ++i) probes.take();
  EXPECT_GT(inFlight.most(), processors);
  EXPECT_LE(inFlight.most(), kJobs);
}

// Jobs that come one at a time (a walk's lists, each when it is written)
// still go in flight together, as many as the plan makes room for.
TEST(Ahead, NumberedJobsAddedOneAtATimeGoInFlightTogether) {
  using Engine = Ahead<int>;
  // The depth starts at one job per processor at most: jobs that wait for
  // each other before any is done never ask for more. With room for one
  // job ahead, one worker and the consumer still make two.
  const int kTogether = std::min(4, usableProcessors());
  if (kTogether < 3) GTEST_SKIP() << "fewer than 3 processors: two jobs in flight show nothing";
  Engine::Plan plan;
  plan.policy = Engine::Policy::kExact;
  plan.most = kTogether;
  plan.startingDepth = kTogether;
  plan.window = 8;
  plan.numberedRoom = 8;
  InFlight inFlight;
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool over = false;  // met, or given up on: no job waits any more
  Engine engine(plan, [&](const Engine::Job& job, std::vector<Engine::Job>&) {
    inFlight.enter();
    std::unique_lock<std::mutex> lock(mutex);
    ++inside;
    changed.notify_all();
    if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return over || inside >= kTogether; })) over = true;
    over = over || inside >= kTogether;
    --inside;
    inFlight.leave();
    return static_cast<int>(job.number);
  });
  for (int i = 0; i < 8; ++i) engine.addNumbered(1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(engine.takeNext(), i);
  EXPECT_GE(inFlight.most(), kTogether);
}

// Waits, without racing it, until `done` holds.
template <typename Condition>
bool eventually(Condition done, std::chrono::seconds most = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + most;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The first thread the engine asks for, and no more.
std::atomic<int> threadsLeft{0};
std::optional<host::Thread> startOnlyOne(const std::function<void()>& work) {
  if (threadsLeft.fetch_sub(1) <= 0) return std::nullopt;
  return host::startThread(work);
}

// While a worker runs the job it takes next, the consumer does a later one
// itself where the depth has room, rather than sleep until the worker is
// done: here the worker's job is done only once the consumer did one.
TEST(Ahead, TheConsumerDoesALaterJobWhileAWorkerRunsTheNextOne) {
  using Engine = Ahead<int>;
  if (usableProcessors() < 2) GTEST_SKIP() << "SKIPPED: one processor: a depth of one leaves no room beside a worker";
  Engine::Plan plan;
  plan.policy = Engine::Policy::kExact;
  plan.most = 2;
  plan.startingDepth = 2;
  plan.window = 16;
  plan.consumerHelps = true;
  const std::thread::id consumer = std::this_thread::get_id();
  std::atomic<bool> onWorker{false};
  std::atomic<bool> consumerDidOne{false};
  threadsLeft = 1;
  Engine engine(
      plan,
      [&](const Engine::Job& job, std::vector<Engine::Job>&) {
        if (std::this_thread::get_id() == consumer) {
          consumerDidOne = true;
          return static_cast<int>(job.number);
        }
        onWorker = true;
        return eventually([&] { return consumerDidOne.load(); }, std::chrono::seconds(10)) ? static_cast<int>(job.number)
                                                                                           : -1;
      },
      startOnlyOne);
  engine.addNumbered(8);
  ASSERT_TRUE(eventually([&] { return onWorker.load(); }));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(engine.takeNext(), i);
}

// Jobs that take long without waiting (a packed file's decoding, here a
// loop that only computes) and whose results the consumer finds not yet
// there bring one worker per processor, from a start of one. (Where the
// host counts no sleeps, Windows, a loop may be judged to wait and bring
// more.)
TEST(Ahead, JobsTheConsumerWaitsForBringAWorkerPerProcessor) {
  using Engine = Ahead<int>;
  constexpr int kMost = 64;
  const int processors = std::min(usableProcessors(), kMost);
  if (processors < 2) GTEST_SKIP() << "SKIPPED: one processor: nothing beyond one worker to show";
  Engine::Plan plan;
  plan.policy = Engine::Policy::kExact;
  plan.most = kMost;
  plan.startingDepth = 1;
  plan.window = 64;
  plan.consumerHelps = true;
  Engine engine(plan, [&](const Engine::Job& job, std::vector<Engine::Job>&) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    while (std::chrono::steady_clock::now() < until) {
    }
    return static_cast<int>(job.number);
  });
  engine.addNumbered(200);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(engine.takeNext(), i);
  EXPECT_GE(engine.depth(), processors);
}

// A handful of names answered at once costs no thread: the writer probes
// them itself, in list order.
TEST(Ahead, AShortListIsProbedOnTheWritersThreadFirst) {
  for (int count : {2, 5, 31}) {
    FileList list = namesUpTo(count);
    std::thread::id firstProber;
    Probes probes(
        list,
        [&](const FileName& slot) {
          std::string_view name = slot.view();
          if (name == "M0.MOD") firstProber = std::this_thread::get_id();
          return fakeProbe(name);
        },
        64);
    for (int i = 0; i < count; ++i) probes.take();
    EXPECT_EQ(firstProber, std::this_thread::get_id()) << count;
  }
}

// Every thread refused: the consumer does each job itself, in order, and
// meets each failure as it would alone.
std::optional<host::Thread> refuseThread(const std::function<void()>&) { return std::nullopt; }

TEST(Ahead, WithEveryThreadRefusedTheConsumerDoesEveryJobItself) {
  FileList list = namesUpTo(600);
  std::atomic<bool> elsewhere{false};
  const std::thread::id consumer = std::this_thread::get_id();
  Probes probes(
      list,
      [&](const FileName& slot) {
        if (std::this_thread::get_id() != consumer) elsewhere = true;
        if (slot.view() == "M500.MOD") throw Failure{kFailureMediaError, Location{33}};
        return fakeProbe(slot.view());
      },
      16, refuseThread);
  for (int i = 0; i < 500; ++i) {
    std::optional<ModuleInfo> got = probes.take();
    ASSERT_EQ(got.has_value(), fakeProbe(list.names[i].view()).has_value()) << i;
  }
  std::optional<Failure> failure = failureOfTake(probes);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->failureNumber, kFailureMediaError);
  EXPECT_FALSE(elsewhere.load());
}


using Reads = Ahead<std::string>;
using Looks = Ahead<bool>;

Reads::Job keyed(std::string key) {
  Reads::Job job;
  job.key = std::move(key);
  return job;
}

Reads::Plan advisoryPlan() {
  Reads::Plan plan;
  plan.policy = Reads::Policy::kAdvisory;
  plan.most = 4;
  plan.startingDepth = 2;
  plan.window = 8;
  return plan;
}

// The jobs a worker has begun, by key.
class Begun {
 public:
  void add(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.push_back(key);
  }
  bool has(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> keys_;
};

// A walk's order: a job's followers come right after it, before what was
// known to come after it; what the consumer passes by is dropped, and a
// job that failed hands over nothing.
TEST(Ahead, AdvisoryJobsComeInTheirOrderAndWhatFailedOrWasPassedIsNothing) {
  Begun begun;
  Reads ahead(advisoryPlan(), [&](const Reads::Job& job, std::vector<Reads::Job>& following) {
    begun.add(job.key);
    if (job.key == "A") {
      following.push_back(keyed("A1"));
      following.push_back(keyed("A2"));
      following.push_back(keyed("B"));  // known already: it keeps its place
    }
    if (job.key == "C") throw Failure{kFailureMediaError, Location{34}};
    if (job.key == "D") throw std::bad_alloc();
    return job.key + " read";
  });
  std::vector<Reads::Job> first;
  for (const char* key : {"A", "B", "C", "D", "E", "F"}) first.push_back(keyed(key));
  ahead.addFirst(std::move(first));
  auto taken = [&](const std::string& key) -> std::string {
    std::optional<std::string> got = ahead.take(key);
    return got ? *got : "nothing";
  };
  // The window (8) holds them all: each is begun by a worker in its turn.
  for (const char* key : {"A", "A1", "A2", "B", "C", "D"}) ASSERT_TRUE(eventually([&] { return begun.has(key); })) << key;
  EXPECT_EQ(taken("A"), "A read");
  EXPECT_EQ(taken("A1"), "A1 read");
  EXPECT_EQ(taken("A2"), "A2 read");
  EXPECT_EQ(taken("B"), "B read");
  EXPECT_EQ(taken("C"), "nothing");
  EXPECT_EQ(taken("D"), "nothing");
  ASSERT_TRUE(eventually([&] { return begun.has("E") && begun.has("F"); }));
  EXPECT_EQ(taken("F"), "F read");  // E passed by
  EXPECT_EQ(taken("E"), "nothing");
  EXPECT_EQ(taken("G"), "nothing");  // never known
}

// A job passed by while its worker still runs it, just after that worker
// took it: when it ends and goes, nothing of the engine is left pointing
// at it (the sanitizers see a place that went), and the next job is done.
TEST(Ahead, AJobPassedByWhileItRunsLeavesNothingPointingAtIt) {
  Reads::Plan plan = advisoryPlan();
  plan.most = 1;
  plan.startingDepth = 1;
  std::atomic<bool> released{false};
  Begun begun;
  Reads ahead(plan, [&](const Reads::Job& job, std::vector<Reads::Job>&) {
    begun.add(job.key);
    if (job.key == "A") eventually([&] { return released.load(); });
    return job.key + " read";
  });
  std::vector<Reads::Job> jobs;
  for (const char* key : {"A", "B", "C"}) jobs.push_back(keyed(key));
  ahead.addFirst(std::move(jobs));
  ASSERT_TRUE(eventually([&] { return begun.has("A"); }));
  // The one worker is inside A: B is nobody's yet.
  EXPECT_FALSE(ahead.take("B"));
  released = true;
  // Once A has gone, the worker finds C by itself.
  ASSERT_TRUE(eventually([&] { return begun.has("C"); }));
  EXPECT_EQ(ahead.take("C").value_or("nothing"), "C read");
}

// Workers go no further ahead than the window: a job beyond it waits for
// the consumer to take one before it.
TEST(Ahead, AdvisoryJobsGoNoFurtherAheadThanTheWindow) {
  Reads::Plan plan = advisoryPlan();
  plan.window = 2;
  Begun begun;
  Reads ahead(plan, [&](const Reads::Job& job, std::vector<Reads::Job>&) {
    begun.add(job.key);
    return job.key;
  });
  std::vector<Reads::Job> jobs;
  for (const char* key : {"A", "B", "C", "D"}) jobs.push_back(keyed(key));
  ahead.addFirst(std::move(jobs));
  ASSERT_TRUE(eventually([&] { return begun.has("A") && begun.has("B"); }));
  EXPECT_FALSE(begun.has("C"));
  EXPECT_EQ(ahead.take("A").value(), "A");
  ASSERT_TRUE(eventually([&] { return begun.has("C"); }));
  // The place A left was C's; D's comes with the take of B.
  EXPECT_FALSE(begun.has("D"));
  EXPECT_EQ(ahead.take("B").value(), "B");
  EXPECT_EQ(ahead.take("C").value(), "C");
}

// Numbered advisory jobs (the looks at entries): each is done once, by a
// worker or by the consumer, and a failed one again by the consumer.
TEST(Ahead, AdvisoryNumberedJobsAreEachDoneAndAFailedOneByTheConsumer) {
  for (int jobs : kJobs) {
    constexpr std::size_t kCount = 2000;
    std::vector<std::atomic<int>> done(kCount);
    std::atomic<int> failedOnce{0};
    Looks::Plan plan;
    plan.policy = Looks::Policy::kAdvisory;
    plan.most = jobs;
    plan.startingDepth = 8;
    plan.window = jobs <= 1 ? 0 : kCount;
    const std::thread::id consumer = std::this_thread::get_id();
    Looks looks(plan, [&](const Looks::Job& job, std::vector<Looks::Job>&) {
      // Job 7 fails on a worker, once; the consumer does it again.
      if (job.number == 7 && std::this_thread::get_id() != consumer && failedOnce.fetch_add(1) == 0) {
        throw std::bad_alloc();
      }
      done[job.number].fetch_add(1);
      return true;
    });
    looks.addNumbered(kCount);
    for (std::size_t i = 0; i < kCount; ++i) looks.takeNext();
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(done[i].load(), 1) << jobs << " jobs, look " << i;
  }
}

// Jobs that wait (a sleep that uses no processor time) take the depth
// beyond the processors, up to the plan's most; jobs answered at once
// bring it back to the processors.
TEST(Ahead, TheDepthGrowsWithJobsThatWaitAndShrinksWithJobsThatDoNot) {
  int processors = usableProcessors();
  constexpr int kMost = 64;
  if (processors * 2 > kMost) GTEST_SKIP() << "SKIPPED: too many processors to show a depth beyond them";
  std::atomic<bool> waiting{true};
  Looks::Plan plan;
  plan.policy = Looks::Policy::kExact;
  plan.most = kMost;
  plan.startingDepth = processors;
  plan.window = 4096;
  Looks ahead(plan, [&](const Looks::Job&, std::vector<Looks::Job>&) {
    if (waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  });
  ahead.addNumbered(100000);
  int taken = 0;
  while (ahead.depth() <= processors && taken < 5000) {
    ahead.takeNext();
    ++taken;
  }
  EXPECT_GT(ahead.depth(), processors) << taken;
  EXPECT_LE(ahead.depth(), kMost);
  waiting = false;
  taken = 0;
  while (ahead.depth() > processors && taken < 50000) {
    ahead.takeNext();
    ++taken;
  }
  EXPECT_EQ(ahead.depth(), processors) << taken;
}

// Reads that all wait, done at `perMillisecond(depth)`: the depth they
// settle at.
int settledDepth(int most, const std::function<double(int)>& perMillisecond) {
  AdaptiveDepth depth(most, most);
  std::int64_t now = 0;
  for (int read = 0; read < 20000; ++read) {
    now += static_cast<std::int64_t>(1e6 / perMillisecond(std::max(depth.depth(), 1)));
    depth.note(true, false, now);
  }
  return depth.depth();
}

// A share answers more reads in flight faster and faster; a disk is busy
// at some depth, and reads beyond it only queue.
TEST(AdaptiveDepth, ClimbsOnlyAsFarAsTheReadsComeFaster) {
  const int processors = AdaptiveDepth(1 << 10, 0).processors();
  const int most = 8 * processors;
  struct Case {
    const char* what;
    std::function<double(int)> perMillisecond;
    int settled;
  };
  const Case cases[] = {
      {"a share", [](int depth) { return 10.0 * depth; }, most},
      {"a disk busy at the processors", [&](int depth) { return 10.0 * std::min(depth, processors); }, processors},
      {"a disk busy at twice as many", [&](int depth) { return 10.0 * std::min(depth, 2 * processors); },
       2 * processors},
      {"a disk slower with every read queued", [&](int depth) { return 1000.0 / std::max(depth, processors); },
       processors},
  };
  for (const Case& c : cases) EXPECT_EQ(settledDepth(most, c.perMillisecond), c.settled) << c.what;
}

// A read that tells whether it waited is believed where it tells: no timing
// then. Only timing shows what a read that tells nothing did, and a job that
// took longer than a read from the cache has the next ones timed again.
// Waiting is a sleep here: a voluntary one, with no processor time used.
TEST(AdaptiveDepth, ReadsThatTellWhetherTheyWaitedAreTakenAtTheirWord) {
  struct Case {
    const char* what;
    bool tellsBefore;
    ToldWait told;
    bool sleeps;
    bool waited;
    std::optional<bool> tellsAfter;  // none: a busy machine may take either way
  };
  constexpr ToldWait kNothing = ToldWait::kNothing, kAnswered = ToldWait::kAnswered, kWaited = ToldWait::kWaited;
  const Case cases[] = {
      {"timed, tells it waited though it took no time", false, kWaited, false, true, true},
      {"timed, tells nothing and sleeps", false, kNothing, true, true, false},
      {"timed, tells it was answered and sleeps all the same", false, kAnswered, true, true, false},
      {"believed, tells it waited though it took no time", true, kWaited, false, true, true},
      {"believed, tells it was answered", true, kAnswered, false, false, std::nullopt},
      {"believed, tells it was answered and sleeps all the same", true, kAnswered, true, false, false},
      {"believed, tells nothing and sleeps", true, kNothing, true, false, false},
  };
  for (const Case& c : cases) {
    // What an earlier job of the thread told is no part of this one.
    tellReadWait(true);
    std::atomic<bool> tells{c.tellsBefore};
    bool waited = !c.waited;
    int result = judgedRead(
        [&] {
          if (c.sleeps) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (c.told != kNothing) tellReadWait(c.told == kWaited);
          return 7;
        },
        waited, tells);
    EXPECT_EQ(result, 7) << c.what;
    EXPECT_EQ(waited, c.waited) << c.what;
    if (c.tellsAfter) {
      EXPECT_EQ(tells.load(), *c.tellsAfter) << c.what;
    }
    EXPECT_EQ(takeToldWait(), kNothing) << c.what;
  }
}

}  // namespace
}  // namespace klangix
