#include "app/tree_walk.h"

#include <memory>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ahead/adaptive_depth.h"
#include "ahead/ahead.h"
#include "base/failure.h"
#include "base/locations.h"
#include "base/texts.h"
#include "collect/listing_order.h"
#include "dos/cp437.h"
#include "listing/early_probes.h"
#include "listing/listing_merge.h"
#include "listing/listing_writer.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "probe/module_probe.h"
#include "app/list_directory.h"
#include "app/tree_read_ahead.h"

namespace klangix {
namespace {

struct Counts {
  long directories = 0;
  long lists = 0;
  long lines = 0;
};

std::string decimal(long value) { return std::to_string(value); }

// "1 Zeile", "2 Zeilen": the count and its word, which `one` gives for 1.
std::string counted(long value, std::string_view one, std::string_view many) {
  return decimal(value) + std::string(value == 1 ? one : many);
}

// What the walk shows. On a terminal one status line, written over in
// place, and a line of its own for each directory that failed, is asked
// about or was stopped; elsewhere a line for every directory and a last
// one with the counts, so that a log reads like a list of what was done.
class WalkProgress {
 public:
  WalkProgress() : terminal_(outputIsTerminal()) {}

  // Called before a line goes out, so that what is still to be said of the
  // directories before it comes first.
  void beforeEachLine(std::function<void()> settle) { settle_ = std::move(settle); }

  void status(const Counts& counts) {
    if (!terminal_) return;
    std::string text = std::string(texts::kTreeDirectories) + decimal(counts.directories) +
                       std::string(texts::kTreeLists) + decimal(counts.lists) + std::string(texts::kTreeLines) +
                       decimal(counts.lines);
    setCursorColumn(1);
    printText(text);
    statusWidth_ = text.size();
  }

  // A line of its own; on a terminal it takes the status line's place, and
  // the status line follows below it.
  void line(std::string text) {
    if (settle_) settle_();
    if (terminal_) {
      setCursorColumn(1);
      if (text.size() < statusWidth_) text.resize(statusWidth_, ' ');
      statusWidth_ = 0;
    }
    printText(text);
    printLineEnd();
  }

  // How a directory ended, where that is not shown on a terminal.
  void outcome(std::string text) {
    if (!terminal_) line(std::move(text));
  }

  // The closing sequence ends the line.
  void summary(const Counts& counts) {
    if (terminal_) return;
    printText(counted(counts.directories, texts::kTreeSummaryDirectory, texts::kTreeSummaryDirectories) +
              counted(counts.lists, texts::kTreeSummaryList, texts::kTreeSummaryLists) +
              counted(counts.lines, texts::kTreeSummaryLine, texts::kTreeSummaryLines));
  }

 private:
  const bool terminal_;
  std::size_t statusWidth_ = 0;  // of the status line on the screen now
  std::function<void()> settle_;
};

std::string failureText(const Failure& failure) {
  std::string text = "Error " + std::to_string(failure.failureNumber);
  if (failure.location != kNoLocation) text += " at pgm-ctr: " + std::to_string(failure.location.number);
  return text;
}

// What ends a run ends the walk: the console that fails, and memory that
// runs out (which arrives as std::bad_alloc too and is never caught here).
bool endsTheWalk(const Failure& failure) {
  return failure.location == kLocationConsoleWrite || failure.failureNumber == kFailureOutOfMemory;
}

// A host name as the console may show it: in code page 437, a character
// it has no byte for as "?", and so is every control byte. Any of them
// would act on a terminal (FF and VT move the cursor, SO switches to the
// line-drawing set until something resets it) and would reach a log raw;
// the C1 controls have no code page 437 byte and show as "?" already.
std::string shownName(std::string_view hostName) {
  std::optional<std::string> converted = utf8ToCp437Replacing(hostName, '?');
  std::string name = converted ? std::move(*converted) : std::string(hostName);
  std::replace_if(
      name.begin(), name.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F; }, '?');
  return name;
}

// The directory as typed, in the host's separators.
std::string shownRoot(const RunSettings& settings) {
  if (settings.typedDirectory.empty()) return ".";
  std::string path = shownName(settings.typedDirectory);
  std::replace(path.begin(), path.end(), '\\', hostPathSeparator());
  return path;
}

std::string joined(std::string path, std::string_view name) {
  if (path.empty() || (path.back() != hostPathSeparator() && path.back() != ':')) path += hostPathSeparator();
  path += name;
  return path;
}

// One directory as a run of its own lists it, with what a walk changes:
// nothing on the screen but the question, no list where no name is a
// candidate, "n" keeps the list and lets the walk go on, and keys come only
// from a terminal. `ahead`: the probes made while the directory was read
// ahead of its turn.
DirectoryListed listInWalk(const RunSettings& settings, const std::string& directory, const std::string& path,
                           WalkProgress& progress, std::shared_ptr<EarlyProbes> ahead, bool placeLater) {
  // On standard output each list follows a line that says whose it is.
  std::string heading;
  if (settings.toStandardOutput) {
    heading = inListEncoding(std::string(texts::kTreeListStart) + path + std::string(texts::kTreeListEnd),
                             recordOptionsOf(settings).encoding) +
              "\r\n";
  }
  DirectoryToList request{
      .settings = settings,
      .directory = directory,
      .onlyWhereCandidates = true,
      .probedAhead = std::move(ahead),
      .screen = ListingScreen{.scanning = {},
                              .nothingFound = {},
                              .sorting = {},
                              .asking =
                                  [&] {
                                    // A quiet walk says where it asks, where someone at a terminal answers.
                                    std::optional<ShownAnyway> shown;
                                    if (inputIsTerminal()) shown.emplace();
                                    progress.line(std::string(texts::kTreeAsking) + path);
                                  }},
      .console = ListingConsole{.shown = false,
                                .keyTests = inputIsTerminal() && !settings.toStandardOutput,
                                .toStandardOutput = settings.toStandardOutput,
                                .heading = heading},
      .placeLater = placeLater};
  return listDirectory(request);
}

// The directories below `directory` in the listing order of their names.
std::vector<Subdirectory> orderedSubdirectories(const std::string& directory, bool sortByExtension) {
  return inListingOrder(subdirectoriesOf(directory, kLocationReadSubdirectories), sortByExtension);
}

// A directory whose subdirectories are still to be walked: held until the
// last of them is done, so that each is reached through it. Its DOS path
// and its path as shown are the first so many bytes of the walk's own: no
// level keeps a path of its own, so that a tree costs memory in proportion
// to its depth, not to the square of it.
struct Level {
  std::size_t directoryLength;  // DOS path, ending in a separator
  std::size_t pathLength;       // as shown
  std::vector<Subdirectory> below;
  std::size_t next = 0;
};

class TreeWalk {
 public:
  explicit TreeWalk(const RunSettings& settings) : settings_(settings) {
    // One job after the other reads as a single run does: nothing ahead.
    if (settings.jobs > 1) ahead_.emplace(settings);
    if (ahead_ && ahead_->active()) {
      Placements::Plan plan;
      plan.policy = Placements::Policy::kExact;
      plan.most = std::min(settings.jobs, kPlacementsAtOnce);
      plan.startingDepth = 2;
      plan.window = kOutcomesHeld;
      plan.numberedRoom = kOutcomesHeld;  // added one by one
      placements_.emplace(plan, [this](const Placements::Job& job, std::vector<Placements::Job>&) {
        placeListing(*placing_[job.number % placing_.size()]);
        return true;
      });
    }
    progress_.beforeEachLine([this] {
      if (!settling_) settleAll();
    });
  }

  int run() {
    progress_.status(counts_);
    directory_ = settings_.targetDirectory;
    path_ = shownRoot(settings_);
    if (visit(directory_, path_, {})) walkBelow();
    settleAll();
    progress_.summary(counts_);
    return firstFailure_.value_or(0);
  }

 private:
  void walkBelow() {
    while (!levels_.empty()) {
      Level& level = levels_.back();
      directory_.resize(level.directoryLength);
      path_.resize(level.pathLength);
      if (level.next == level.below.size()) {
        levels_.pop_back();
        try {
          forgetDirectory(directory_, kLocationEnterDirectory);
        } catch (const Failure& failure) {
          // Moved or renamed while the walk was below it.
          failed(path_, failure);
          progress_.status(counts_);
        }
        continue;
      }
      Subdirectory entry = level.below[level.next++];
      directory_ += entry.dosName;
      directory_ += '\\';
      const std::string_view parent(directory_.data(), level.directoryLength);
      path_ = joined(std::move(path_), shownName(entry.hostName));
      bool entered = false;
      std::optional<TreeReadAhead::Read> read;
      try {
        if (ahead_) read = ahead_->take(directory_);
        entered = enterSubdirectory(parent, entry, directory_, kLocationEnterDirectory,
                                    read ? read->directory.get() : nullptr);
      } catch (const Failure& failure) {
        if (endsTheWalk(failure)) throw;
        ++counts_.directories;
        failed(path_, failure);
        progress_.status(counts_);
        continue;
      }
      // A file system mounted inside the tree is passed by without a word.
      if (!entered) continue;
      if (!visit(directory_, path_, read ? std::move(*read) : TreeReadAhead::Read{})) return;
    }
  }

  // False when ESC ended the walk.
  // `read`: what was read of it ahead of its turn, if anything.
  bool visit(const std::string& directory, const std::string& path, TreeReadAhead::Read read) {
    ++counts_.directories;
    bool directoryFailed = false;
    std::optional<DirectoryListed> listed;
    try {
      // One job after the other, or with too few files to keep open, each
      // list is put in place in its turn.
      listed = listInWalk(settings_, directory, path, progress_, std::move(read.probes), placements_.has_value());
    } catch (const Failure& failure) {
      if (endsTheWalk(failure)) throw;
      // What the failure left open: a record half written holds signals
      // back, and the list may still be open.
      releaseInterrupts();
      closeAllFiles();
      failed(path, failure);
      directoryFailed = true;
    }
    if (listed && !said(path, std::move(*listed))) directoryFailed = true;
    if (listed && listed->ending == ListingEnding::kStopped) {
      leaveDirectory(directory);
      settleAll();
      progress_.status(counts_);
      return false;
    }
    std::vector<Subdirectory> below;
    try {
      below = orderedSubdirectories(directory, settings_.sortByExtension);
    } catch (const Failure& failure) {
      if (endsTheWalk(failure)) throw;
      if (!directoryFailed) failed(path, failure);
    }
    if (ahead_ && !below.empty()) {
      ahead_->expect(directory, read.directory ? read.directory : aheadOf(directory), below);
    }
    leaveDirectory(directory);
    progress_.status(counts_);
    levels_.push_back(Level{directory.size(), path.size(), std::move(below)});
    return true;
  }

  // How a directory ended, said in walk order: where its list is still to
  // be put in place, once it is. Lists are put in place here as long as
  // that takes no wait; once one waited (a share), a worker puts each in
  // place while the walk goes on with the next directories, a few lists at
  // a time in flight, and a line of any other kind waits for all of them.
  // False where its list could not be put in place here.
  bool said(const std::string& path, DirectoryListed listed) {
    if (listed.written.toPlace && !placingAhead_) {
      bool waited = false;
      try {
        timedRead(
            [&] {
              placeListing(*listed.written.toPlace);
              return true;
            },
            waited);
      } catch (const Failure& failure) {
        listed.written.toPlace.reset();
        failed(path, failure);
        return false;
      }
      listed.written.toPlace.reset();
      placingAhead_ = waited;
    }
    if (listed.written.toPlace) {
      placing_[added_++ % placing_.size()] = std::move(listed.written.toPlace);
      outcomes_.push_back(Outcome{path, std::move(listed), true});
      placements_->addNumbered(1);
    } else {
      outcomes_.push_back(Outcome{path, std::move(listed), false});
    }
    while (outcomes_.size() > kOutcomesHeld) settleFirst();
    // What waits for nothing is said at once.
    while (!outcomes_.empty() && !outcomes_.front().placing) settleFirst();
    return true;
  }

  // The first ending said, its list put in place first where it waits for
  // that; what it says goes out as it is, after those before it.
  void settleFirst() {
    settling_ = true;
    struct Settled {
      bool& settling;
      ~Settled() { settling = false; }
    } settled{settling_};
    Outcome outcome = std::move(outcomes_.front());
    outcomes_.pop_front();
    if (outcome.placing) {
      std::shared_ptr<ListingToPlace>& slot = placing_[placed_ % placing_.size()];
      ++placed_;
      try {
        placements_->takeNext();
        slot.reset();
      } catch (const Failure& failure) {
        slot.reset();
        reportFailure(outcome.path, failure);
        progress_.status(counts_);
        return;
      }
    }
    shown(outcome.path, outcome.listed);
    progress_.status(counts_);
  }

  void settleAll() {
    while (!outcomes_.empty()) settleFirst();
  }

  void shown(const std::string& path, const DirectoryListed& listed) {
    std::string prefix = path + std::string(texts::kTreePathEnd);
    const ListingWritten& written = listed.written;
    switch (listed.ending) {
      case ListingEnding::kListed:
      case ListingEnding::kStopped:
        if (listed.listReplaced) {
          ++counts_.lists;
          counts_.lines += static_cast<long>(written.lines);
        }
        if (listed.ending == ListingEnding::kStopped) {
          progress_.line(prefix + std::string(texts::kStopped));
        } else {
          progress_.outcome(prefix + counted(static_cast<long>(written.lines), texts::kTreeLineWritten,
                                             texts::kTreeLinesWritten));
        }
        // As a run of its own says it, with the directory it is about.
        if (written.notWritten > 0) {
          ShownAnyway shown;
          progress_.line(prefix + notWrittenText(written.notWritten));
        }
        if (written.removed > 0) progress_.line(prefix + removedText(written.removed));
        break;
      case ListingEnding::kKept:
        progress_.outcome(prefix + std::string(texts::kTreeKept));
        break;
      case ListingEnding::kNothingFound:
      case ListingEnding::kNoCandidates:
        progress_.outcome(prefix + std::string(texts::kTreeNoModules));
        break;
    }
  }

  void failed(const std::string& path, const Failure& failure) {
    settleAll();
    reportFailure(path, failure);
  }

  void reportFailure(const std::string& path, const Failure& failure) {
    {
      ShownAnyway shown;
      progress_.line(path + std::string(texts::kTreePathEnd) + failureText(failure));
    }
    if (!firstFailure_) firstFailure_ = failure.failureNumber;
  }

  const RunSettings& settings_;
  WalkProgress progress_;
  Counts counts_;
  std::optional<int> firstFailure_;
  std::vector<Level> levels_;
  std::string directory_;  // the directory the walk is in, as a DOS path
  std::string path_;       // and as shown

  // A directory whose ending is still to be said, after those before it.
  struct Outcome {
    std::string path;
    DirectoryListed listed;
    bool placing;  // its list is being put in place
  };
  using Placements = Ahead<bool>;
  static constexpr int kPlacementsAtOnce = 16;
  static constexpr std::size_t kOutcomesHeld = kListsPlacedAtOnce;
  std::deque<Outcome> outcomes_;
  // The lists in flight by number, each placement's one place: written by
  // this thread before its job is added, read by the worker doing it.
  std::array<std::shared_ptr<ListingToPlace>, 2 * kOutcomesHeld> placing_;
  std::size_t placed_ = 0;  // the number of the next placement to settle
  std::size_t added_ = 0;   // and of the next one to come
  bool settling_ = false;
  bool placingAhead_ = false;  // a list waited to be put in place
  std::optional<Placements> placements_;
  std::optional<TreeReadAhead> ahead_;  // destroyed first: its workers stop before the rest goes
};

}  // namespace

int walkTree(const RunSettings& settings) { return TreeWalk(settings).run(); }

}  // namespace klangix
