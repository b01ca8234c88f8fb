#include "app/list_directory.h"

#include <algorithm>
#include <optional>
#include <string>

#include "listing/early_probes.h"
#include "base/failure.h"
#include "base/locations.h"
#include "base/texts.h"
#include "collect/directory_scan.h"
#include "dos/cp437.h"
#include "listing/listing_merge.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace klangix {
namespace {

DirectoryListed endedWith(ListingEnding ending, int absentDirectory = 0) {
  DirectoryListed listed;
  listed.ending = ending;
  listed.absentDirectory = absentDirectory;
  return listed;
}

void call(const std::function<void()>& step) {
  if (step) step();
}

// An existing list goes only with the user's consent. A merge asks
// nothing: what the list says of other files stays; nor does a list to
// standard output, which replaces nothing, nor --yes.
bool asksAboutOldList(const RunSettings& settings) {
  return !settings.merge && !settings.toStandardOutput && !settings.yes;
}

bool holdsCandidate(const FileList& fileList, Formats formats) {
  return std::any_of(fileList.names.begin(), fileList.names.end(),
                     [&](const FileName& name) { return isListedCandidate(name.view(), formats); });
}

class Listing {
 public:
  explicit Listing(const DirectoryToList& request)
      : request_(request),
        settings_(request.settings),
        probes_(request.probedAhead ? request.probedAhead : std::make_shared<EarlyProbes>(formatsOf(settings_))),
        earlyReads_(probes_->reads(settings_.fileMask, kMaxFiles, kListingName)),
        // One job after the other reads as it always did: nothing early.
        reads_(settings_.jobs > 1 ? &earlyReads_ : nullptr),
        listing_(listingPath(request.directory)) {}

  DirectoryListed run() {
    // Held to the end, so that no other run deletes or writes this list
    // between the question and the last line. A list to standard output
    // leaves the area as it is, unlocked too.
    if (!settings_.toStandardOutput) lockDirectory(request_.directory, kLocationLockArea);
    std::optional<DirectoryListed> ended =
        request_.onlyWhereCandidates ? scanWhereCandidates() : scanAfterTheQuestion();
    if (ended) return *ended;
    call(request_.screen.sorting);
    orderForListing(fileList_, settings_);
    std::optional<ListingMerge> merge;
    if (replacing_ && settings_.merge) {
      merge.emplace(
          mergeWithListingSetAside(request_.directory, fileList_, settings_.hostNames, settings_.sortByExtension));
    }
    DirectoryListed listed;
    listed.written = writeListing(request_.directory, fileList_,
                                  ListingWay{.options = recordOptionsOf(settings_),
                                             .formats = formatsOf(settings_),
                                             .jobs = settings_.jobs,
                                             .early = probes_.get(),
                                             .console = request_.console,
                                             .merge = merge ? &*merge : nullptr,
                                             .placeLater = request_.placeLater});
    listed.ending = listed.written.stopped ? ListingEnding::kStopped : ListingEnding::kListed;
    listed.listReplaced = !(listed.written.stopped && merge);
    return listed;
  }

 private:
  // A run of its own: the question first, then the scan, shown. A
  // directory that is not there holds no list; the scan then says so.
  std::optional<DirectoryListed> scanAfterTheQuestion() {
    bool found = false;
    try {
      found = findFirst(listing_, kLocationFindListing, settings_.jobs, reads_).has_value();
    } catch (const Failure& failure) {
      if (!isAbsentDirectory(failure)) throw;
    }
    if (found) {
      listingExisted_ = true;
      if (std::optional<DirectoryListed> kept = askAndSetAside()) return kept;
    }
    call(request_.screen.scanning);
    int absent = scan();
    if (fileList_.names.empty()) return nothingToList(ListingEnding::kNothingFound, absent);
    return std::nullopt;
  }

  // A walk's directory: scanned first, and left alone, list and all, where
  // no name is a candidate; the list there may describe other files.
  std::optional<DirectoryListed> scanWhereCandidates() {
    listingExisted_ = findFirst(listing_, kLocationFindListing, settings_.jobs, reads_).has_value();
    scanOrFail();
    if (!holdsCandidate(fileList_, formatsOf(settings_))) return endedWith(ListingEnding::kNoCandidates);
    if (!listingExisted_) return std::nullopt;
    if (std::optional<DirectoryListed> kept = askAndSetAside()) return kept;
    // Read again, as a run of its own does: uploads made meanwhile count.
    scanOrFail();
    if (fileList_.names.empty()) return nothingToList(ListingEnding::kNoCandidates, 0);
    return std::nullopt;
  }

  // After "J" the old list stays as it is until the new one takes its
  // place, passed over by the scan as if it were gone.
  std::optional<DirectoryListed> askAndSetAside() {
    if (asksAboutOldList(settings_)) {
      call(request_.screen.asking);
      if (toUpperCp437(ask(texts::kListingExists)) == 'N') return endedWith(ListingEnding::kKept);
    }
    setListingAside(listing_, kLocationClearListingAttributes);
    replacing_ = true;
    return std::nullopt;
  }

  int scan() {
    return scanDirectory(request_.directory, settings_.fileMask, fileList_,
                         ScanWay{.threads = settings_.jobs,
                                 .early = reads_,
                                 .shown = request_.console.shown,
                                 .keepHostNames = settings_.hostNames});
  }
  void scanOrFail() {
    if (int absent = scan(); absent != 0) throw Failure{absent, kLocationScan};
  }

  // The answer was to replace the list, and nothing takes its place. A
  // merge has nothing to add to it, and a list to standard output replaces
  // nothing.
  DirectoryListed nothingToList(ListingEnding ending, int absent) {
    if (replacing_ && !settings_.merge && !settings_.toStandardOutput) {
      deleteListingSetAside(request_.directory, kLocationClearListingAttributes, kLocationDeleteListing);
    }
    if (ending == ListingEnding::kNothingFound) call(request_.screen.nothingFound);
    return endedWith(ending, absent);
  }

  const DirectoryToList& request_;
  const RunSettings& settings_;
  std::shared_ptr<EarlyProbes> probes_;
  EarlyReads earlyReads_;
  const EarlyReads* reads_;
  std::string listing_;
  FileList fileList_;
  bool listingExisted_ = false;
  bool replacing_ = false;  // the old list set aside, to be replaced
};

}  // namespace

DirectoryListed listDirectory(const DirectoryToList& request) { return Listing(request).run(); }

}  // namespace klangix
