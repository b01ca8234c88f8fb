#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/locations.h"
#include "dos/directory_view.h"
#include "dos/dos_path.h"
#include "platform/file_system.h"

namespace klangix {

// A directory reached once and held open: later searches, opens, the
// deletion and the creation of the list all act relative to it, so none of
// them walks a path again.
struct HeldDirectory {
  int fd = -1;
  std::shared_ptr<DirectoryView> view;  // read on first need
  bool locked = false;
  std::string setAside;  // host name of the list to be replaced, passed over by reads
  // Lists that killed runs left half written, met by the last read: removed
  // once the directory is locked.
  std::vector<std::string> unfinished;
};

// Whether `name` in the directory behind `directoryFd` is the list this
// run writes now.
bool isListingBeingWritten(int directoryFd, std::string_view name);
// Removes the lists of `directory.unfinished` that are regular files of
// the user this run writes as, quietly; the list this run writes stays.
void removeUnfinishedListings(HeldDirectory& directory);

// The directory of a path, and the entry its last part names (nullptr when
// none does).
struct Located {
  HeldDirectory* directory;
  const ViewEntry* entry;
  std::string_view last;  // part of the path located
};

// The directories a run acts in, by DOS path, each reached one component
// at a time (through the parent views, read once per run) and held until
// forget(). Reads of the directories held look at untyped entries on up to
// `threads` threads. Every failure to reach or read a
// directory throws at `location`; the run's own thread only.
class HeldDirectories {
 public:
  HeldDirectory& resolve(const DosPath& path, Location location);
  // `early`: the reads that reading the view may make (file_system.h).
  DirectoryView& viewOf(HeldDirectory& directory, int threads, Location location, const EarlyReads* early = nullptr);
  Located locate(std::string_view path, int threads, Location location);
  // Closes every directory held; their views go with them.
  void forget();

  // For a walk: `fd` held as the directory `path` (its lock still to be
  // taken); the held one of a path, or nullptr; a directory unlocked and
  // its view dropped, the descriptor kept; a directory closed and gone.
  HeldDirectory& adopt(const DosPath& path, int fd);
  HeldDirectory* held(const DosPath& path);
  void release(const DosPath& path);
  void forget(const DosPath& path);

 private:
  // By the upper-case DOS spelling of the directory, drive left out.
  std::unordered_map<std::string, HeldDirectory> directories_;
  // The directory text of the last path located: the probe opens thousands
  // of names in one directory, and each then costs no lookup at all.
  std::string lastDirectoryText_;
  HeldDirectory* lastDirectory_ = nullptr;
};

}  // namespace klangix
