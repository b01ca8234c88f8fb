#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "ahead/worker_pool.h"

namespace klangix {
namespace {

bool blocked(const sigset_t& mask, int signal) { return sigismember(&mask, signal) == 1; }

// Ctrl-C and the other terminating signals must reach the run's own
// thread, which holds them while it writes a line.
TEST(WorkerPool, KeepsTheTerminatingSignalsFromItsWorkers) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
  ASSERT_FALSE(blocked(before, SIGINT) || blocked(before, SIGTERM) || blocked(before, SIGHUP));
  sigset_t inWorker;
  sigemptyset(&inWorker);
  WorkerPool pool;
  pool.start(1, [&] { pthread_sigmask(SIG_BLOCK, nullptr, &inWorker); });
  pool.join();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) EXPECT_TRUE(blocked(inWorker, signal)) << signal;
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  EXPECT_FALSE(blocked(after, SIGINT));
}

}  // namespace
}  // namespace klangix
