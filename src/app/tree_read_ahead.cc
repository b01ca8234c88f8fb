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
// held ahead (its own, and what reading and probing it opens).
constexpr std::size_t kKeptForTheWalk = 96;
constexpr std::size_t kPerDirectoryAhead = 4;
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
  if (files <= kKeptForTheWalk) return 0;
  return std::min(kMostAhead, (files - kKeptForTheWalk) / kPerDirectoryAhead);
}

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

TreeReadAhead::TreeReadAhead(const RunSettings& settings)
    : settings_(settings), window_(windowFor(settings)), depth_(mostAhead(settings), kStartingDepth) {}

TreeReadAhead::~TreeReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workToDo_.notify_all();
  workers_.join();
}

void TreeReadAhead::insert(Order::iterator before, const std::string& parent,
                           const std::shared_ptr<const AheadDirectory>& handle, const std::vector<Subdirectory>& below) {
  for (const Subdirectory& entry : below) {
    std::string child = parent + entry.dosName + "\\";
    if (byDirectory_.contains(child)) continue;
    auto node = std::make_shared<Node>();
    node->directory = child;
    node->parent = handle;
    node->entry = entry;
    node->at = order_.insert(before, node);
    byDirectory_.emplace(std::move(child), std::move(node));
  }
}

void TreeReadAhead::erase(const std::shared_ptr<Node>& node) {
  if (node->state == Node::State::kReading) node->dropped = true;
  if (node->state == Node::State::kRead) --holding_;
  byDirectory_.erase(node->directory);
  order_.erase(node->at);
}

void TreeReadAhead::expect(const std::string& directory, std::shared_ptr<const AheadDirectory> handle,
                           const std::vector<Subdirectory>& below) {
  if (window_ == 0 || !handle || below.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // The walk has just left `directory`: what lies below it comes first.
  insert(order_.begin(), directory, handle, below);
  workToDo_.notify_all();
  startWorkers(lock);
}

std::optional<TreeReadAhead::Read> TreeReadAhead::take(const std::string& child) {
  if (window_ == 0) return std::nullopt;
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = byDirectory_.find(child);
  if (found == byDirectory_.end()) return std::nullopt;
  std::shared_ptr<Node> node = found->second;
  // What the walk passed by: another file system, or what changed since.
  while (order_.front() != node) erase(order_.front());
  // A directory no worker has come to yet the walk reads itself.
  readDone_.wait(lock, [&] { return node->state != Node::State::kReading; });
  std::optional<Read> read;
  if (node->state == Node::State::kRead) read = std::move(node->read);
  erase(node);
  // One place in the window is free: one worker for it, not all of them.
  workToDo_.notify_one();
  startWorkers(lock);
  return read;
}

// Probed as the list will probe them: the names a scan finds, each opened
// whatever it is called. Nothing is held for a probe that failed.
void TreeReadAhead::probeAhead(const AheadDirectory& directory, EarlyProbes& probes) const {
  std::shared_ptr<const DirectoryView> view = viewOf(directory);
  if (!view || findByDosName(*view, kListingName) != nullptr) return;
  std::optional<CompiledMask> mask = compileMask(settings_.fileMask);
  if (!mask) return;
  ViewSearch search = startViewSearch(view, *mask);
  std::vector<FoundName> names;
  for (std::optional<FoundName> found = nextViewMatch(search); found && names.size() < kMaxFiles;
       found = nextViewMatch(search)) {
    if (found->name != "." && found->name != "..") names.push_back(std::move(*found));
  }
  // A large directory is probed by the list's own read-ahead, on many
  // threads at once.
  if (names.size() > kMostNamesProbedAhead) return;
  // Where no name is a candidate the walk writes no list.
  if (std::none_of(names.begin(), names.end(),
                   [&](const FoundName& name) { return isListedCandidate(name.name, formatsOf(settings_)); })) {
    return;
  }
  std::shared_ptr<const ProbeDirectory> probeDirectoryAhead = probeDirectory(directory);
  for (const FoundName& name : names) {
    if (probes.find(name.name)) continue;  // read early on the way
    try {
      probes.hold(name.name, probeModule(*probeDirectoryAhead, name.name, name.entry, formatsOf(settings_)));
    } catch (...) {
      // The list's own probe meets the failure in its turn.
    }
  }
}

TreeReadAhead::Done TreeReadAhead::readNode(const Node& node) const {
  auto probes = std::make_shared<EarlyProbes>(formatsOf(settings_));
  EarlyReads reads = probes->reads(settings_.fileMask, kMaxFiles, kListingName);
  reads.alsoAlone = true;
  std::shared_ptr<const AheadDirectory> directory = readAhead(*node.parent, node.entry, &reads);
  if (!directory) return {};
  probeAhead(*directory, *probes);
  return Done{Read{directory, std::move(probes)}, inListingOrder(subdirectoriesOf(*directory), settings_.sortByExtension)};
}

// The first directory in walk order that no worker has taken, while the
// window and the depth leave room.
std::shared_ptr<TreeReadAhead::Node> TreeReadAhead::claimable() const {
  if (stopping_ || holding_ >= window_ || busy_ >= depth_.depth()) return nullptr;
  std::size_t looked = 0;
  for (const std::shared_ptr<Node>& node : order_) {
    if (++looked > window_) break;
    if (node->state == Node::State::kQueued) return node;
  }
  return nullptr;
}

void TreeReadAhead::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::shared_ptr<Node> node;
    workToDo_.wait(lock, [&] { return stopping_ || (node = claimable()) != nullptr; });
    if (stopping_) return;
    node->state = Node::State::kReading;
    ++holding_;
    ++busy_;
    lock.unlock();
    bool waited = false;
    Done done;
    try {
      done = timedRead([&] { return readNode(*node); }, waited);
    } catch (...) {
      done = Done{};  // out of memory among them: the walk reads it itself
    }
    lock.lock();
    --busy_;
    // Deeper: the workers asleep may take more, and the walk's own thread
    // starts more where fewer run.
    if (depth_.note(waited, false)) {
      workToDo_.notify_all();
      if (depth_.depth() > started_) readDone_.notify_one();
    }
    bool more = false;  // directories to read that were not known before
    if (node->dropped || !done.read.directory) {
      if (!node->dropped) node->state = Node::State::kFailed;
      --holding_;
    } else {
      node->state = Node::State::kRead;
      node->read = std::move(done.read);
      more = !done.below.empty();
      insert(std::next(node->at), node->directory, node->read.directory, done.below);
    }
    readDone_.notify_one();  // the walk's own thread is the only one that waits for a read
    // Every wake takes the lock: with dozens of workers, waking all of
    // them for each read done would keep the walk's own thread from it.
    if (more) {
      workToDo_.notify_all();
    } else if (node->dropped || node->state == Node::State::kFailed) {
      workToDo_.notify_one();
    }
  }
}

// Up to the depth; only the walk's thread starts workers, as the pool's owner.
void TreeReadAhead::startWorkers(std::unique_lock<std::mutex>& lock) {
  int wanted = std::min(depth_.depth(), static_cast<int>(window_)) - started_;
  if (wanted <= 0 || stopping_ || cannotStart_ || order_.empty()) return;
  int before = workers_.size();
  lock.unlock();
  try {
    workers_.start(wanted, [this] { work(); });
  } catch (...) {
    lock.lock();
    started_ = workers_.size();
    cannotStart_ = true;
    return;
  }
  lock.lock();
  started_ = workers_.size();
  if (started_ < before + wanted) cannotStart_ = true;
}

}  // namespace klangix
