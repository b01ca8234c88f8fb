/*
 * Runs one function on several threads and joins them at the latest on destruction.
 */
#include "platform/worker_pool.h"

#include <algorithm>
#include <system_error>

#include "platform/console.h"

namespace klangix {

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::start(int count, const std::function<void()>& work) {
  workers_.reserve(workers_.size() + static_cast<std::size_t>(std::max(count, 0)));
  startThreadsKeptFromSignals([&] {
    for (int i = 0; i < count; ++i) {
      try {
        workers_.emplace_back(work);
      } catch (const std::system_error&) {
        // Threads already started stay in the pool, so fewer than count may run.
        return;
      }
    }
  });
}

void WorkerPool::join() {
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  // A later join, such as the destructor's, then finds nothing to do.
  workers_.clear();
}

}  // namespace klangix
