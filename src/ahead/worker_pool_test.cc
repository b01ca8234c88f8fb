/*
 * Counts the runs of the work in an atomic to check that workers run it once and are waited for,
 * by join or by the destructor.
 */
#include "ahead/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>

namespace klangix {
namespace {

TEST(WorkerPool, RunsTheWorkOnceOnEveryWorkerAndJoinsThem) {
  for (int count : {0, 1, 7}) {
    std::atomic<int> runs{0};
    WorkerPool pool;
    pool.start(count, [&] { runs.fetch_add(1); });
    EXPECT_EQ(pool.size(), count) << count;
    pool.join();
    EXPECT_EQ(runs.load(), count) << count;
    EXPECT_EQ(pool.size(), 0) << count;
  }
}

TEST(WorkerPool, WaitsForItsWorkersWhenItGoes) {
  std::atomic<int> runs{0};
  {
    WorkerPool pool;
    pool.start(4, [&] { runs.fetch_add(1); });
    // Adds to the four workers already there: 4 * 1 + 2 * 10 = 24.
    pool.start(2, [&] { runs.fetch_add(10); });
  }
  EXPECT_EQ(runs.load(), 24);
}

}  // namespace
}  // namespace klangix
