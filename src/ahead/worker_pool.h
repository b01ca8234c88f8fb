#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/host_thread.h"

namespace klangix {

// Threads that help the run's own thread with work that waits on the file
// system (a share, a cold disk). Each worker keeps the terminating and
// job-control signals from itself, so that they reach the run's thread and
// its handling of them.
class WorkerPool {
 public:
  // How a thread is started: the host's way, or a test's that refuses.
  using StartThread = std::optional<host::Thread> (*)(const std::function<void()>& work);

  explicit WorkerPool(StartThread startThread = host::startThread) : startThread_(startThread) {}
  // Waits for every worker: their work must be bound to return by then.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts up to `count` workers, each running `work` once, on stacks of
  // what they need. Where the system cannot start another thread (its
  // stack finds no address space, no thread is left), fewer start, down to
  // none, and the work must then get done without them.
  void start(int count, const std::function<void()>& work);
  // Waits until every worker's work has returned.
  void join();
  int size() const { return static_cast<int>(workers_.size()); }

 private:
  StartThread startThread_;
  std::vector<host::Thread> workers_;
};

}  // namespace klangix
