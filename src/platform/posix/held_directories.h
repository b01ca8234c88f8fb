#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/locations.h"
#include "dos/directory_view.h"
#include "dos/dos_path.h"
#include "platform/file_system.h"
#include "platform/posix/begun_listings.h"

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
  BegunListing begun;  // its new list, where a walk began it ahead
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

// How many directories of a walk's way down stay open, whatever its depth:
// the nearest to the one it is in. Those above are let go, and reached
// again by ".." from the one below as the walk climbs back, each step
// checked against what was noted on the way down.
inline constexpr std::size_t kWalkDirectoriesHeld = 64;

// The directories a run acts in, by DOS path, each reached one component
// at a time (through the parent views, read once per run) and held until
// forget(). Reads of the directories held look at untyped entries on up to
// `threads` threads. Every failure to reach or read a
// directory throws at `location`; the run's own thread only.
class HeldDirectories {
 public:
  // Each takes a DOS path of which the directory part counts: all before the
  // last separator.
  // `spelling`: the same path as typed, case kept, where the run has it
  // (see reachAsTyped()).
  HeldDirectory& resolve(std::string_view path, Location location, std::string_view spelling = {});
  // `early`: the reads that reading the view may make (file_system.h).
  DirectoryView& viewOf(HeldDirectory& directory, int threads, Location location, const EarlyReads* early = nullptr);
  Located locate(std::string_view path, int threads, Location location);
  // Closes every directory held; their views go with them.
  void forget();

  // For a walk: the held one of a path, or nullptr; a directory unlocked
  // and its view dropped, the descriptor kept; a directory closed and gone.
  HeldDirectory* held(std::string_view path);
  void release(std::string_view path);
  void forget(std::string_view path);
  // A walk's parent directory, to go down from: the one held, or one let
  // go whose climb back failed, reached again by its path and checked (76
  // at `location` where that path now leads elsewhere).
  HeldDirectory& walkParent(std::string_view parent, Location location);
  // `fd` (its host name `hostName` in `parent`, held) held as the walk's
  // directory `child`, its lock still to be taken; where more than
  // kWalkDirectoriesHeld are held, the highest of them is let go. False,
  // with `fd` closed and nothing held, where that directory is on the way
  // down already: a bind mount of the tree into itself.
  // `info`: what fstat() of `fd` gives.
  bool descend(std::string_view parent, std::string_view child, std::string_view hostName, int fd,
               const struct stat& info);
  // The walk's directory `path` closed and gone, its parent reached again
  // first where it was let go: by "..", which must lead to the directory
  // noted on the way down and hold `path` under the name it was entered
  // by. Where either is not so any more, 76 at `location`, with `path`
  // gone all the same (a parent that ".." no longer reaches is reached
  // again by its path, checked the same way).
  void leaveWalk(std::string_view path, Location location);

 private:
  struct WalkStep;
  // The directory held under `key` closed and gone, if there is one.
  void closeHeld(const std::string& key);
  HeldDirectory& adopt(const std::string& key, int fd);
  void letGoOfHighestHeld();
  // `path` resolved again and held, where it is still `step`'s directory.
  bool reachByPath(std::string_view path, WalkStep& step);

  // By the upper-case DOS spelling of the directory, drive left out.
  std::unordered_map<std::string, HeldDirectory> directories_;
  // Directories the spelling typed could not reach, with the errno why:
  // the DOS reading of the same path may reach a twin, which is not the
  // directory named.
  std::unordered_map<std::string, int> unreachableAsTyped_;
  // A walk's way down, from where it began to the directory it is in. A
  // step keeps its key only while it is held (or must be reached by its
  // path again), so that a tree of any depth costs memory in proportion to
  // its depth.
  struct WalkStep {
    dev_t device;
    ino_t inode;
    std::string hostName;  // in the step above
    std::string key;       // empty while let go
    bool held;
  };
  std::vector<WalkStep> walk_;
  std::size_t walkHeld_ = 0;
  // The directory text of the last path located: the probe opens thousands
  // of names in one directory, and each then costs no lookup at all.
  std::string lastDirectoryText_;
  HeldDirectory* lastDirectory_ = nullptr;
};

}  // namespace klangix
