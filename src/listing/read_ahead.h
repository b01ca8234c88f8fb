#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "collect/file_list.h"
#include "platform/adaptive_depth.h"
#include "platform/worker_pool.h"
#include "probe/module_info.h"

namespace klangix {

// The probes of the listing, made by worker threads ahead of the writer,
// at most kReadAheadWindow names ahead, and handed over in list order: on a
// disk whose cache is cold or on a share every open and read waits, and
// the workers wait together instead of one after another. The writer sees
// exactly what its own probe would have given, failures included, when it
// reaches that name; a name whose probe ran out of descriptors is probed
// again on the writer's thread with the workers paused, so a low limit
// gives what one probe at a time gives. With one job there are no workers.
//
// How many probes are in flight follows what they cost (adaptive_depth.h),
// up to `jobs`; none beside the writer for a short list answered from the
// cache. Workers start only as the depth asks for them.
inline constexpr std::size_t kReadAheadWindow = 256;

class ReadAhead {
 public:
  // Looks at one name of the list, with the entry it was found at; called
  // on several threads at once.
  using Probe = std::function<std::optional<ModuleInfo>(const FileName& name)>;

  ReadAhead(const FileList& fileList, Probe probe, int jobs);
  ~ReadAhead();  // stops the workers and waits for them
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The probe of name `index` (0-based), taken in list order; throws what
  // that probe threw.
  std::optional<ModuleInfo> take(std::size_t index);

 private:
  struct Slot {
    enum class State { kFree, kDone, kAgain } state = State::kFree;
    std::size_t index = 0;
    std::optional<ModuleInfo> info;
    std::exception_ptr failure;
  };

  std::optional<ModuleInfo> probe(std::size_t index) const;
  Slot probeInSlot(std::size_t index, bool* waited) const;
  std::optional<ModuleInfo> probeOnWritersThread(std::size_t index);
  std::optional<ModuleInfo> probeAlone(std::size_t index, std::unique_lock<std::mutex>& lock);
  void startWorkers(std::unique_lock<std::mutex>& lock);
  void noteProbe(bool waited);
  void stop();
  void work();
  bool claimable() const;

  const FileList& fileList_;
  const Probe probe_;
  const int jobs_;
  std::mutex mutex_;
  // Two, so that a result wakes only the writer and a free place only one
  // worker: with one, every handover would wake every thread.
  std::condition_variable workToDo_;
  std::condition_variable resultReady_;
  // Guarded by mutex_:
  std::vector<Slot> slots_;
  std::size_t nextClaim_ = 0;  // the next name a worker takes
  std::size_t writerAt_ = 0;   // the next name the writer takes
  int probing_ = 0;            // workers inside a probe now
  AdaptiveDepth depth_;        // probes allowed in flight at once
  int started_ = 0;            // workers started
  bool paused_ = false;
  bool stopping_ = false;
  bool cannotStart_ = false;   // a worker failed to start: none more is tried
  // The writer's thread only:
  WorkerPool workers_;
};

}  // namespace klangix
