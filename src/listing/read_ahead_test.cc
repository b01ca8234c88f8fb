// The read-ahead against a probe of the test's own: what take() hands over
// must be what the probe gives for that name, in list order, whatever the
// number of workers.

#include "listing/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "base/failure.h"
#include "platform/processor_time.h"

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

// The Failure take() threw, none when it returned.
std::optional<Failure> failureOfTake(ReadAhead& readAhead, std::size_t index) {
  try {
    readAhead.take(index);
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

TEST(ReadAhead, HandsOverEveryProbeInListOrder) {
  for (int count : {0, 1, 2, 255, 256, 257, 1000}) {
    FileList list = namesUpTo(count);
    for (int jobs : kJobs) {
      ReadAhead readAhead(list, fakeProbeOf, jobs);
      for (int i = 0; i < count; ++i) {
        std::optional<ModuleInfo> expected = fakeProbe(list.names[i].view());
        std::optional<ModuleInfo> got = readAhead.take(i);
        ASSERT_EQ(got.has_value(), expected.has_value()) << count << " names, " << jobs << " jobs, name " << i;
        if (!got) continue;
        EXPECT_EQ(got->title, expected->title) << count << " names, " << jobs << " jobs, name " << i;
        EXPECT_EQ(got->channelCount, expected->channelCount) << count << " names, " << jobs << " jobs, name " << i;
      }
    }
  }
}

TEST(ReadAhead, NeverProbesMoreThanTheWindowAhead) {
  FileList list = namesUpTo(3000);
  for (int jobs : kJobs) {
    std::atomic<std::size_t> taken{0};  // names the writer has taken or is taking
    std::atomic<bool> beyond{false};
    ReadAhead readAhead(
        list,
        [&](const FileName& slot) {
          std::string_view name = slot.view();
          std::size_t index = static_cast<std::size_t>(std::stoi(std::string(name.substr(1))));
          if (index >= taken.load() + kReadAheadWindow) beyond = true;
          return fakeProbe(name);
        },
        jobs);
    for (std::size_t i = 0; i < list.names.size(); ++i) {
      // Counted before the take: the window moves on inside it.
      taken = i + 1;
      readAhead.take(i);
    }
    EXPECT_FALSE(beyond.load()) << jobs;
  }
}

// The failures a probe throws, each at name 250 of 600: the same failure
// comes out of the same take, after every name before it.
TEST(ReadAhead, ThrowsAtTheSameNameWhatTheProbeThrew) {
  FileList list = namesUpTo(600);
  const int kFailingName = 250;
  for (int jobs : kJobs) {
    for (bool outOfMemory : {false, true}) {
      ReadAhead readAhead(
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
      for (int i = 0; i < kFailingName; ++i) ASSERT_NO_THROW(readAhead.take(i)) << jobs << " jobs, name " << i;
      if (outOfMemory) {
        EXPECT_THROW(readAhead.take(kFailingName), std::bad_alloc) << jobs;
        continue;
      }
      std::optional<Failure> failure = failureOfTake(readAhead, kFailingName);
      ASSERT_TRUE(failure) << jobs;
      EXPECT_EQ(failure->failureNumber, kFailureAccessDenied) << jobs;
      EXPECT_EQ(failure->location, Location{31}) << jobs;
    }
  }
}

// A probe that holds a descriptor while it runs and meets a limit of
// `room` at once: the 67 of a probe beside others is retried alone, and
// only a limit that leaves no room for even one probe is 67 for the writer.
TEST(ReadAhead, ADescriptorLimitGivesWhatOneProbeAtATimeGives) {
  FileList list = namesUpTo(600);
  for (int room : {0, 1, 2}) {
    for (int jobs : kJobs) {
      std::atomic<int> holding{0};
      ReadAhead readAhead(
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
        std::optional<Failure> failure = failureOfTake(readAhead, 0);
        ASSERT_TRUE(failure) << jobs;
        EXPECT_EQ(failure->failureNumber, kFailureTooManyOpenFiles) << jobs;
        EXPECT_EQ(failure->location, Location{32}) << jobs;
        continue;
      }
      for (std::size_t i = 0; i < list.names.size(); ++i) {
        std::optional<ModuleInfo> got;
        ASSERT_NO_THROW(got = readAhead.take(i)) << "room " << room << ", " << jobs << " jobs, name " << i;
        EXPECT_EQ(got.has_value(), fakeProbe(list.names[i].view()).has_value()) << jobs << " jobs, name " << i;
      }
    }
  }
}

// The writer stops (Esc) or fails part of the way: the workers stop with
// the read-ahead, whatever they were doing.
TEST(ReadAhead, StopsItsWorkersWhereTheWriterStops) {
  FileList list = namesUpTo(1000);
  for (int stopAt : {0, 1, 300}) {
    for (int jobs : kJobs) {
      std::atomic<int> probes{0};
      {
        ReadAhead readAhead(
            list,
            [&](const FileName& slot) {
              std::string_view name = slot.view();
              probes.fetch_add(1);
              return fakeProbe(name);
            },
            jobs);
        for (int i = 0; i < stopAt; ++i) readAhead.take(i);
      }
      int afterStop = probes.load();
      EXPECT_GE(afterStop, stopAt) << jobs;
      EXPECT_LE(afterStop, stopAt + static_cast<int>(kReadAheadWindow)) << jobs;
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
TEST(ReadAhead, ProbesThatWaitGoDeeperThanTheProcessorsUpToTheJobs) {
  int processors = usableProcessors();
  constexpr int kJobs = 48;
  if (processors >= kJobs) GTEST_SKIP() << "as many processors as jobs: no depth beyond them to show";
  FileList list = namesUpTo(1500);
  InFlight inFlight;
  ReadAhead readAhead(
      list,
      [&](const FileName& slot) {
        std::string_view name = slot.view();
        inFlight.enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inFlight.leave();
        return fakeProbe(name);
      },
      kJobs);
  for (std::size_t i = 0; i < list.names.size(); ++i) readAhead.take(i);
  EXPECT_GT(inFlight.most(), processors);
  EXPECT_LE(inFlight.most(), kJobs);
}

// A handful of names answered at once costs no thread: the writer probes
// them itself, in list order.
TEST(ReadAhead, AShortListIsProbedOnTheWritersThreadFirst) {
  for (int count : {2, 5, 31}) {
    FileList list = namesUpTo(count);
    std::thread::id firstProber;
    ReadAhead readAhead(
        list,
        [&](const FileName& slot) {
          std::string_view name = slot.view();
          if (name == "M0.MOD") firstProber = std::this_thread::get_id();
          return fakeProbe(name);
        },
        64);
    for (int i = 0; i < count; ++i) readAhead.take(i);
    EXPECT_EQ(firstProber, std::this_thread::get_id()) << count;
  }
}

}  // namespace
}  // namespace klangix
