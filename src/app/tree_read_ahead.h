#pragma once

#include <any>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ahead/ahead.h"
#include "app/run_settings.h"
#include "listing/early_probes.h"
#include "platform/file_system.h"

namespace klangix {

// Directories of more names are read ahead but not probed.
inline constexpr std::size_t kMostNamesProbedAhead = 128;
// Lists a walk has written and handed over to be put in place, whose
// directories' endings are not yet said, at most: each holds a descriptor,
// counted in the window's budget.
inline constexpr std::size_t kListsPlacedAtOnce = 32;

// The subdirectories in the listing order of their 8.3 names.
std::vector<Subdirectory> inListingOrder(std::vector<Subdirectory> found, bool sortByExtension);

// The directories of a walk read ahead of their turn (ahead.h, advisory),
// in walk order: each opened, read and its names probed while the walk
// writes the lists before it, so that on a share or a cold disk the waits
// of many small directories overlap. What was read is a guess the walk may
// take: a directory that could not be read ahead, or was not, the walk
// reaches itself in its turn, and nothing the walk shows, writes or ends
// with depends on what was read ahead. A directory that holds a list is
// read but not probed: its question comes first. One that will get a list
// without a question has it begun ahead (beginListingAhead): locked, and
// the list created, so that its turn only writes the lines; at most as
// many are held locked as directories are held read ahead.
//
// At most half the run's jobs are in flight, so that the walk's own
// requests (the list created in each directory) find a share with room for
// them; the window is held below what the process may keep open.
class TreeReadAhead {
 public:
  struct Read {
    std::shared_ptr<const AheadDirectory> directory;
    std::shared_ptr<EarlyProbes> probes;
  };

  explicit TreeReadAhead(const RunSettings& settings);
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
  // Whether anything is read ahead: where the process may keep too few
  // files open, nothing is, and nothing else is done beside the walk.
  bool active() const { return ahead_.has_value(); }

 private:
  // Where a directory to read ahead is found: a job's payload.
  struct Place {
    std::shared_ptr<const AheadDirectory> parent;
    Subdirectory entry;
  };

  using Reads = Ahead<Read>;

  static std::vector<Reads::Job> jobsBelow(const std::string& directory,
                                           const std::shared_ptr<const AheadDirectory>& handle,
                                           const std::vector<Subdirectory>& below);
  Read readDirectory(const Reads::Job& job, std::vector<Reads::Job>& following) const;
  bool probeAhead(const AheadDirectory& directory, EarlyProbes& probes) const;

  const RunSettings& settings_;
  std::optional<Reads> ahead_;  // none where nothing is read ahead
};

}  // namespace klangix
