#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/locations.h"
#include "dos/view_search.h"

// Files as DOS presents them: paths with an optional drive, "\" or "/" as
// separator, 8.3 names compared case-blind. Every failing operation throws
// Failure with the caller's location; none returns an error code.
namespace klangix {

enum class FileHandle : int {};

// The directory search with the normal-files filter: 8.3 names of the files
// in the pattern's directory that match its mask, one per call, in the
// host's order. Hidden files, directories and everything that is not a
// plain file are never delivered. The directory is read whole by findFirst,
// so findNext never fails. A directory that is not there throws a Failure
// that isAbsentDirectory() recognises; any other failure to read it throws
// at `location`. Where the listing does not say what its entries are,
// `threads` look at them at once, and `early` (below) may read what they
// find. Each name comes with its entry in the view the directory was read
// into, for openModule.
struct EarlyReads;
std::optional<FoundName> findFirst(std::string_view pattern, Location location, int threads = 1,
                                   const EarlyReads* early = nullptr);
std::optional<FoundName> findNext();

// Reaches `directory` (a DOS directory, empty or ending in a separator)
// by `spelling`, the same path as the command line typed it, case kept: a
// component that names an entry exactly as typed is that entry, as the
// command line means it, and only one that does not (an alias, another
// case) is looked up the DOS way, in a read of its parent. Later paths of
// the directory then reach it as it was reached here. Quietly does nothing
// where it cannot be reached (the search that follows says why), and on a
// host that reads paths case-blind itself.
void reachAsTyped(std::string_view directory, std::string_view spelling);

// Keeps other runs of this program out of `directory` (a DOS directory,
// empty or ending in a separator or ":") until this process ends: 70 when
// another run holds it already. Quietly does nothing when the directory is
// not there or cannot be read (the search that follows says so) or when its
// file system cannot lock. Once it holds the lock, the lists that runs
// killed while writing them left there are removed: only regular files of
// that name's pattern that belong to the user this run writes as.
void lockDirectory(std::string_view directory, Location location);

// A list is never written in place: the new one is written whole under a
// name of its own beside it (unfinished_listing.h), and only then takes
// the old one's place, so that whoever reads the list meets either the old
// one or the complete new one, whatever becomes of the run.

// The list `path` names now (asked about) is to be replaced: from here on
// every read of its directory passes it over, as if it were gone already
// (that very host name; a case twin stays), and the next search reads the
// directory afresh. A link in that place, or anything but a plain file, is
// refused (75 at `location`). Nothing about the file changes.
void setListingAside(std::string_view path, Location location);
// The list set aside in `directory` deleted, where no module is left to
// list: on Windows its attributes are cleared first (failing at
// `attributesLocation`), and a failure to delete it is at `deleteLocation`.
void deleteListingSetAside(std::string_view directory, Location attributesLocation, Location deleteLocation);
// The list set aside in `directory`, read whole, to be merged with the new
// one: where its name no longer stands for a plain file it is refused
// (75 at `location`, never opened as a FIFO or device would block or act),
// and so is a list of more than `most` bytes (13).
std::string readListingSetAside(std::string_view directory, std::size_t most, Location location);
// The directory as its last read saw it (read now where none did), the
// list set aside passed over: every entry the scan could have met.
std::shared_ptr<const DirectoryView> directoryViewOf(std::string_view directory, Location location);

void closeFile(FileHandle file, Location location);

// Where writing a list fails: creating it, finding its name taken by a
// list another program made meanwhile, and replacing the list set aside
// (as deleting it would have failed: no right to change the directory, a
// file system that takes no change, the list in use). Named at the call, so
// that they cannot change places unseen.
struct ListingLocations {
  Location failed;
  Location taken;
  Location replaced;
};

// The new list of `path`, empty, under a hidden name of its own in the
// list's directory, created where nothing has that name (never through a
// link), with the mode a new file gets; nobody else may open it on
// Windows. A link, a directory (or, on Windows, a read-only file) in the
// list's own place is refused (75 at `at.failed`). One list at a time.
FileHandle createListing(std::string_view path, ListingLocations at);
// The list created last, closed, takes its place: over the list set aside,
// under that list's own spelling, or where there was none, under the name
// `path` gave it in upper case, and only where that name is still free
// (70 at `at.taken`: whatever took it is left alone). On Windows a hidden
// list that no search showed is replaced too, and the new one keeps its
// hidden and system attributes, as it always was rewritten. Any failure
// leaves the old list as it was and removes the new one.
void putListingInPlace(ListingLocations at);
// The list being written, if any, removed; the old one stays. Quietly,
// and safe in a signal handler.
void abandonUnfinishedListing() noexcept;
// The list created last, complete and closed, handed over to be put in its
// place later and on any thread (placeListing), so that a walk goes on
// meanwhile: the directory's lock goes with it, held until then, and a run
// ended anyhow before then removes it as it removes the list being
// written. Gone with the last copy of the handle: placed, or removed where
// it never was, the lock let go. None where it cannot be handed over (it
// is then put in place as ever); always none on Windows.
struct ListingToPlace;
std::shared_ptr<ListingToPlace> handOverListing(ListingLocations at);
// putListingInPlace() for a list handed over, failing at the locations it
// was handed over with; the list goes where it fails.
void placeListing(ListingToPlace& listing);

// All bytes go to the file system at once; a short write is failure 61.
void writeBytes(FileHandle file, std::string_view bytes, Location location);
// Closes whatever is still open, quietly, and removes the list being
// written (abandonUnfinishedListing); adds no byte.
void closeAllFiles();

// Directories are read once and then seen as they were; this makes the
// next search or open read them afresh.
void forgetDirectoryViews();

// A walk of a tree (--tree): the directories below the one named, each
// held under a DOS path of its own while its turn lasts.
struct Subdirectory {
  std::string dosName;   // its 8.3 name in the view its parent was read into
  std::string hostName;  // as the host holds it (UTF-8)
};
// The subdirectories in `view` that a walk goes into, in the host's
// order: no hidden ones, and none reached through a link (on Windows a
// name-surrogate reparse point: a symbolic link, junction or mount point).
inline std::vector<Subdirectory> subdirectoriesIn(const DirectoryView& view) {
  std::vector<Subdirectory> found;
  for (const ViewEntry& entry : view.entries()) {
    if (entry.kind != EntryKind::kDirectory || entry.isLink || entry.hidden) continue;
    found.push_back(Subdirectory{std::string(view.dosName(entry)), std::string(view.hostName(entry))});
  }
  return found;
}
// Those of `directory`, from the view read last, or read now; throws at
// `location` when it cannot be read.
std::vector<Subdirectory> subdirectoriesOf(std::string_view directory, Location location);
// Holds `parent`'s subdirectory `entry` as the directory `child` (parent
// followed by entry.dosName and a separator), reached through `parent`
// held and never through a link: false, with nothing held, where it lies
// on another file system than its parent, or is a directory the walk is
// below already (a bind mount of the tree into itself). 76 at `location`
// where it is no longer there.
bool enterSubdirectory(std::string_view parent, const Subdirectory& entry, std::string_view child,
                       Location location);

// How many files the process may hold open at once.
std::size_t filesOpenAtOnce();

struct ProbeDirectory;
// A directory of a walk opened and read ahead of its turn, on any thread:
// the probes of a directory further on then wait while the one before is
// written. What a read ahead meets is only a guess: where it fails, the
// walk reaches the directory itself in its turn and meets the failure.
struct AheadDirectory;
// A handle of a held directory through which reads ahead reach below it.
// Run's own thread; nullptr where it cannot be had.
std::shared_ptr<const AheadDirectory> aheadOf(std::string_view directory);
// `entry` below `parent` opened and read, on one thread, the looks at
// untyped entries reading early as `early` says; nullptr when it cannot be
// read or lies on another file system. Any thread.
std::shared_ptr<const AheadDirectory> readAhead(const AheadDirectory& parent, const Subdirectory& entry,
                                                const EarlyReads* early);
// The list of a directory read ahead begun before its turn, on the
// thread that read it, before anyone else holds it: the directory locked
// against other runs (lockDirectory) and its new list created empty
// (createListing), which the turn then takes and writes. Until then
// nothing shows: the list's name is hidden, and a run ended anyhow removes
// it (removeListingsBegunAhead); a turn that never comes, or that reads the
// directory afresh, removes it and lets the lock go. False, with nothing
// begun, where either cannot be had now: the turn meets that itself.
bool beginListingAhead(const AheadDirectory& directory);
// Every list begun ahead removed, and none begun from now on: the run
// ends. Quietly, and safe in a signal handler.
void removeListingsBegunAhead() noexcept;
// Its subdirectories as subdirectoriesOf() gives them, its view for a
// search, and the probe's side of it. Any thread.
std::vector<Subdirectory> subdirectoriesOf(const AheadDirectory& directory);
std::shared_ptr<const DirectoryView> viewOf(const AheadDirectory& directory);
std::shared_ptr<const ProbeDirectory> probeDirectory(const AheadDirectory& directory);
// enterSubdirectory() taking what was read ahead of `child`, if anything,
// instead of opening and reading it again.
bool enterSubdirectory(std::string_view parent, const Subdirectory& entry, std::string_view child,
                       Location location, const AheadDirectory* ahead);
// Lets `directory` go: its lock and what was read of it. What it holds to
// reach its subdirectories stays until forgetDirectory(); it never fails.
void leaveDirectory(std::string_view directory);
// A walk's directory done with: closed, and its parent, where the walk let
// that go on a deep way down, reached again from it. A parent that is no
// longer where the walk came from, or that no longer holds `directory`
// under its name (an ancestor moved or renamed meanwhile), is 76 at
// `location`; the directory is gone all the same, and the walk goes on with
// what it can still reach.
void forgetDirectory(std::string_view directory, Location location);

// The probe's side of the file system. A directory is resolved once, on
// the run's own thread; opening one of its names and reading the file then
// take no path and share nothing, so any thread may do them at once.
struct ProbeDirectory;
// How the probe's files are read: where many probes wait at once, each asks
// the disk for the header it reads and no more; one after the other, the
// system may read ahead as it likes.
enum class ProbeReads { kAsTheSystemLikes, kHeadersOnly };
// Throws at `location` when the directory cannot be reached.
std::shared_ptr<const ProbeDirectory> probeDirectory(std::string_view directory, Location location,
                                                     ProbeReads reads = ProbeReads::kAsTheSystemLikes);

// A module file, open for reading on the thread that opened it; closed
// quietly when it goes without close(). `size`, where the opener had it,
// spares the read that would find the end, and the question for the size.
// Read for its header only, the first read asks the cache alone first:
// that tells at no cost whether the read waited (processor_time.h).
class ModuleFile {
 public:
  explicit ModuleFile(std::intptr_t native, std::optional<std::uint64_t> size = std::nullopt,
                      ProbeReads reads = ProbeReads::kAsTheSystemLikes)
      : native_(native), size_(size), headerFirst_(reads == ProbeReads::kHeadersOnly) {}
  ModuleFile(ModuleFile&& other) noexcept
      : native_(other.native_), open_(other.open_), size_(other.size_), headerFirst_(other.headerFirst_) {
    other.open_ = false;
  }
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;
  ModuleFile& operator=(ModuleFile&&) = delete;
  ~ModuleFile();
  // Up to `count` bytes from `offset`; fewer at the end of the file.
  std::string read(std::uint64_t offset, std::size_t count, Location location) const;
  // 0 when the file has no byte at `offset`.
  std::uint8_t readByte(std::uint64_t offset, Location location) const;
  // Its size in bytes: when it was opened, where the opener had it.
  std::uint64_t size(Location location) const;
  void close(Location location);

 private:
  std::intptr_t native_;
  bool open_ = true;
  std::optional<std::uint64_t> size_;
  mutable bool headerFirst_;  // until the first read
};

// Reads a directory read may make on the way, where the listing does not
// say what its entries are (many network shares) and several threads look:
// the look at a plain name (no link) that the scan's `mask` matches opens
// it, and the file, open for reading headers only, goes to `read` at once,
// instead of being looked at now and opened again when the list is
// written. At most the first `most` such names in the host's order; none
// where the directory holds `unlessPresent` (an 8.3 name): the run asks
// about that one first, and reads the directory again after the answer.
struct EarlyReads {
  std::string mask;
  std::size_t most = 0;
  std::string unlessPresent;
  // On any thread, once per name at most, with its 8.3 name; reads and
  // closes the file and throws nothing.
  std::function<void(std::string_view name, ModuleFile file)> read;
  // Also where one thread looks: a walk reads directories ahead, many at
  // once, each on one thread.
  bool alsoAlone = false;
};

// None when the name no longer stands for a plain file, or is a link its
// owner may not follow; never creates and never blocks. `listed` is the
// entry a search of the directory gave with `name` (kNoEntry: none): where
// the probe's view is the one searched, the name is not looked up again.
std::optional<ModuleFile> openModule(const ProbeDirectory& directory, std::string_view name, EntryIndex listed,
                                     Location location);
// The host name of the entry openModule opens for `name` and `listed`
// (`name` itself where the view has none): what a compressed file's name
// says of its contents (song.mod.gz), which its 8.3 name may not.
std::string probedHostName(const ProbeDirectory& directory, std::string_view name, EntryIndex listed);

}  // namespace klangix
