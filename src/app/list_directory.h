#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "app/run_settings.h"
#include "listing/early_probes.h"
#include "listing/listing_writer.h"

namespace klangix {

// What the screen shows while a directory is listed, said by whoever lists
// it: a run of its own says each step, a walk only where it asks.
struct ListingScreen {
  std::function<void()> scanning;      // before the directory is read for the list
  std::function<void()> nothingFound;  // no file matched
  std::function<void()> sorting;       // before the names are ordered
  std::function<void()> asking;        // before the question about the old list
};

// One directory to list, and how.
struct DirectoryToList {
  const RunSettings& settings;
  std::string_view directory;  // a DOS path, empty or ending in a separator
  // A walk's rules: no list (and no question) where no name is a candidate,
  // a directory gone meanwhile is a failure rather than "nothing found".
  bool onlyWhereCandidates = false;
  // The probes made while a walk read the directory ahead of its turn.
  std::shared_ptr<EarlyProbes> probedAhead;
  ListingScreen screen;
  // How the listing meets the console and where its bytes go.
  ListingConsole console;
  // The new list handed back whole, to be put in place by the caller
  // (DirectoryListed::written.toPlace), where the file system can.
  bool placeLater = false;
};

enum class ListingEnding {
  kListed,
  kStopped,       // by ESC
  kKept,          // the answer "n": the old list stays
  kNothingFound,  // no file matched the mask (see `absentDirectory`)
  kNoCandidates,  // onlyWhereCandidates, and no name is one
};

struct DirectoryListed {
  ListingEnding ending = ListingEnding::kListed;
  // kNothingFound: 0, or why the directory could not be searched at all
  // (it is not there).
  int absentDirectory = 0;
  ListingWritten written;
  bool listReplaced = true;  // false: a merge stopped, the old list kept
};

// The lock, the old list and the question, the scan, the order, the merge
// and the list: the one way a directory is listed, for a run of its own and
// for every directory of a walk. Failures throw.
DirectoryListed listDirectory(const DirectoryToList& request);

}  // namespace klangix
