/*
 * Gathers thread handles over calls of start until join waits for them.
 */
#include "ahead/worker_pool.h"

#include <algorithm>

#include "platform/console.h"

namespace klangix {

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::start(int count, const std::function<void()>& work) {
  // Without the clamp, a negative count would be cast to a huge size.
  workers_.reserve(workers_.size() + static_cast<std::size_t>(std::max(count, 0)));
  startThreadsKeptFromSignals([&] {
    for (int i = 0; i < count; ++i) {
      std::optional<host::Thread> worker = startThread_(work);
      if (!worker) return;
      workers_.push_back(*worker);
    }
  });
}

void WorkerPool::join() {
  for (host::Thread worker : workers_) host::joinThread(worker);
  // The destructor joins again, so no handle may stay.
  workers_.clear();
}

}  // namespace klangix
