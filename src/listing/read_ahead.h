#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "collect/file_list.h"
#include "platform/file_system.h"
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
inline constexpr std::size_t kReadAheadWindow = 256;

class ReadAhead {
 public:
  ReadAhead(const ProbeDirectory& directory, const FileList& fileList, bool moreFormats, int jobs);
  ~ReadAhead();  // stops the workers and waits for them
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The probe of name `index` (0-based); throws what that probe threw.
  std::optional<ModuleInfo> take(std::size_t index);

 private:
  struct Slot {
    enum class State { kFree, kDone, kAgain } state = State::kFree;
    std::size_t index = 0;
    std::optional<ModuleInfo> info;
    std::exception_ptr failure;
  };

  std::optional<ModuleInfo> probe(std::size_t index) const;
  void stop();
  void work();
  bool claimable() const;

  const ProbeDirectory& directory_;
  const FileList& fileList_;
  const bool moreFormats_;
  std::mutex mutex_;
  // Two, so that a result wakes only the writer and a free place only one
  // worker: with one, every handover would wake every thread.
  std::condition_variable workToDo_;
  std::condition_variable resultReady_;
  std::vector<Slot> slots_;
  std::size_t nextClaim_ = 0;  // the next name a worker takes
  std::size_t writerAt_ = 0;   // the next name the writer takes
  int probing_ = 0;            // workers inside a probe now
  bool paused_ = false;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace klangix
