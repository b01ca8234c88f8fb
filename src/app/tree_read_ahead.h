#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/run_settings.h"
#include "listing/early_probes.h"
#include "platform/adaptive_depth.h"
#include "platform/file_system.h"
#include "platform/worker_pool.h"

namespace klangix {

// Directories of more names are read ahead but not probed.
inline constexpr std::size_t kMostNamesProbedAhead = 128;

// The subdirectories in the listing order of their 8.3 names.
std::vector<Subdirectory> inListingOrder(std::vector<Subdirectory> found, bool sortByExtension);

// The directories of a walk read ahead of their turn by worker threads, in
// walk order, a window of them at a time: each opened, read and its names
// probed while the walk writes the lists before it, so that on a share or
// a cold disk the waits of many small directories overlap. What was read
// is a guess the walk may take: a directory that could not be read ahead,
// or was not, the walk reaches itself in its turn, and nothing the walk
// shows, writes or ends with depends on what was read ahead. A directory
// that holds a list is read but not probed: its question comes first.
//
// How many reads are in flight follows what they cost (adaptive_depth.h),
// up to the run's jobs; the window is held below what the process may
// keep open.
class TreeReadAhead {
 public:
  struct Read {
    std::shared_ptr<const AheadDirectory> directory;
    std::shared_ptr<EarlyProbes> probes;
  };

  explicit TreeReadAhead(const RunSettings& settings);
  ~TreeReadAhead();  // stops the workers and waits for them
  TreeReadAhead(const TreeReadAhead&) = delete;
  TreeReadAhead& operator=(const TreeReadAhead&) = delete;

  // The walk goes through `below`, the subdirectories of `directory`, next
  // and in this order; `handle` reaches them. The run's own thread.
  void expect(const std::string& directory, std::shared_ptr<const AheadDirectory> handle,
              const std::vector<Subdirectory>& below);
  // What was read ahead of `child` (a DOS path), waiting while it is being
  // read; none where nothing was. What lies before it in walk order is
  // passed and let go. The run's own thread.
  std::optional<Read> take(const std::string& child);

 private:
  struct Node {
    enum class State { kQueued, kReading, kRead, kFailed };
    std::string directory;  // DOS path
    std::shared_ptr<const AheadDirectory> parent;
    Subdirectory entry;
    State state = State::kQueued;
    bool dropped = false;  // passed by the walk while it was read
    Read read;
    std::list<std::shared_ptr<Node>>::iterator at;
  };
  struct Done {
    Read read;
    std::vector<Subdirectory> below;
  };
  using Order = std::list<std::shared_ptr<Node>>;

  Done readNode(const Node& node) const;
  void probeAhead(const AheadDirectory& directory, EarlyProbes& probes) const;
  void insert(Order::iterator before, const std::string& parent, const std::shared_ptr<const AheadDirectory>& handle,
              const std::vector<Subdirectory>& below);
  void erase(const std::shared_ptr<Node>& node);
  std::shared_ptr<Node> claimable() const;
  void startWorkers(std::unique_lock<std::mutex>& lock);
  void work();

  const RunSettings& settings_;
  const std::size_t window_;  // nodes that may hold a directory open at once
  std::mutex mutex_;
  std::condition_variable workToDo_;
  std::condition_variable readDone_;
  // Guarded by mutex_:
  Order order_;  // what is known of the walk ahead, in walk order
  std::unordered_map<std::string, std::shared_ptr<Node>> byDirectory_;
  std::size_t holding_ = 0;  // nodes being read or read, not yet taken
  int busy_ = 0;             // workers inside a read
  AdaptiveDepth depth_;
  int started_ = 0;
  bool stopping_ = false;
  bool cannotStart_ = false;
  // The run's own thread only:
  WorkerPool workers_;
};

}  // namespace klangix
