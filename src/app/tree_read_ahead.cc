#include "app/tree_read_ahead.h"

#include <algorithm>
#include <utility>

#include "collect/file_list.h"
#include "collect/listing_order.h"
#include "dos/view_search.h"
#include "listing/listing_writer.h"
#include "probe/module_probe.h"

namespace klangix {
namespace {

// Descriptors kept for the walk itself (the directories on its way down,
// the list, the probes of the directory being written) and per directory
// held ahead (its own, its list begun ahead, and what reading and probing
// it opens).
constexpr std::size_t kKeptForTheWalk = 96;
constexpr std::size_t kPerDirectoryAhead = 5;
constexpr std::size_t kMostAhead = 64;
// Reads in flight at the start: a tree from the cache needs few beside the
// walk's own thread, and more cost more than they save; reads that wait
// ask for more. At most half the jobs, so that the walk's own requests
// (the list created in each directory) find a share with room for them.
constexpr int kStartingDepth = 2;

int mostAhead(const RunSettings& settings) { return std::max(settings.jobs / 2, 1); }

std::size_t windowFor(const RunSettings& settings) {
  if (settings.jobs <= 1) return 0;
  std::size_t files = filesOpenAtOnce();
  if (files <= kKeptForTheWalk + kListsPlacedAtOnce) return 0;
  return std::min(kMostAhead, (files - kKeptForTheWalk - kListsPlacedAtOnce) / kPerDirectoryAhead);
}

struct NotReadAhead {};

}  // namespace

std::vector<Subdirectory> inListingOrder(std::vector<Subdirectory> found, bool sortByExtension) {
  // The list's own order, on a list of the 8.3 names; the entry of each
  // slot carries where the name stands in `found`.
  FileList names;
  names.names.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    names.names.emplace_back(found[i].dosName, EntryIndex{static_cast<std::uint32_t>(i)});
  }
  orderFileList(names, sortByExtension);
  std::vector<Subdirectory> ordered;
  ordered.reserve(found.size());
  for (const FileName& name : names.names) ordered.push_back(std::move(found[static_cast<std::uint32_t>(name.entry)]));
  return ordered;
}

TreeReadAhead::TreeReadAhead(const RunSettings& settings) : settings_(settings) {
  std::size_t window = windowFor(settings);
  if (window == 0) return;
  Reads::Plan plan;
  plan.policy = Reads::Policy::kAdvisory;
  plan.most = mostAhead(settings);
  plan.startingDepth = kStartingDepth;
  plan.window = window;
  plan.wakeStretch = 1;
  plan.judgedEvery = 1;
  ahead_.emplace(plan, [this](const Reads::Job& job, std::vector<Reads::Job>& following) {
    return readDirectory(job, following);
  });
}

std::vector<TreeReadAhead::Reads::Job> TreeReadAhead::jobsBelow(const std::string& directory,
                                                 const std::shared_ptr<const AheadDirectory>& handle,
                                                 const std::vector<Subdirectory>& below) {
  std::vector<Reads::Job> jobs;
  jobs.reserve(below.size());
  for (const Subdirectory& entry : below) {
    Reads::Job job;
    job.key = directory + entry.dosName + "\\";
    job.payload = Place{handle, entry};
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void TreeReadAhead::expect(const std::string& directory, std::shared_ptr<const AheadDirectory> handle,
                           const std::vector<Subdirectory>& below) {
  if (!ahead_ || !handle || below.empty()) return;
  // The walk has just left `directory`: what lies below it comes first.
  ahead_->addFirst(jobsBelow(directory, handle, below));
}

std::optional<TreeReadAhead::Read> TreeReadAhead::take(const std::string& child) {
  if (!ahead_) return std::nullopt;
  return ahead_->take(child);
}

// Probed as the list will probe them: the names a scan finds, each opened
// whatever it is called. Nothing is held for a probe that failed. True
// where its turn will write a list without asking: no list is there, and a
// name is a candidate.
bool TreeReadAhead::probeAhead(const AheadDirectory& directory, EarlyProbes& probes) const {
  std::shared_ptr<const DirectoryView> view = viewOf(directory);
  if (!view || findByDosName(*view, kListingName) != nullptr) return false;
  std::optional<CompiledMask> mask = compileMask(settings_.fileMask);
  if (!mask) return false;
  ViewSearch search = startViewSearch(view, *mask);
  std::vector<FoundName> names;
  for (std::optional<FoundName> found = nextViewMatch(search); found && names.size() < kMaxFiles;
       found = nextViewMatch(search)) {
    if (found->name != "." && found->name != "..") names.push_back(std::move(*found));
  }
  // Where no name is a candidate the walk writes no list.
  if (std::none_of(names.begin(), names.end(),
                   [&](const FoundName& name) { return isListedCandidate(name.name, formatsOf(settings_)); })) {
    return false;
  }
  // A large directory is probed by the list's own read-ahead, on many
  // threads at once.
  if (names.size() > kMostNamesProbedAhead) return true;
  std::shared_ptr<const ProbeDirectory> probeDirectoryAhead = probeDirectory(directory);
  for (const FoundName& name : names) {
    if (probes.find(name.name)) continue;  // read early on the way
    try {
      probes.hold(name.name, probeModule(*probeDirectoryAhead, name.name, name.entry, formatsOf(settings_)));
    } catch (...) {
      // The list's own probe meets the failure in its turn.
    }
  }
  return true;
}

// A directory that cannot be read ahead is a job that failed: its place
// ahead is free at once, and the walk reads it in its turn.
TreeReadAhead::Read TreeReadAhead::readDirectory(const Reads::Job& job, std::vector<Reads::Job>& following) const {
  const Place& place = std::any_cast<const Place&>(job.payload);
  auto probes = std::make_shared<EarlyProbes>(formatsOf(settings_));
  EarlyReads reads = probes->reads(settings_.fileMask, kMaxFiles, kListingName);
  reads.alsoAlone = true;
  std::shared_ptr<const AheadDirectory> directory = readAhead(*place.parent, place.entry, &reads);
  if (!directory) throw NotReadAhead{};
  // The list a walk to standard output writes has no file.
  if (probeAhead(*directory, *probes) && !settings_.toStandardOutput) beginListingAhead(*directory);
  following = jobsBelow(job.key, directory, inListingOrder(subdirectoriesOf(*directory), settings_.sortByExtension));
  return Read{directory, std::move(probes)};
}

}  // namespace klangix
