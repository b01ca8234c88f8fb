#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/failure.h"
#include "dos/cp437.h"
#include "dos/directory_view.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/view_search.h"
#include "platform/file_system.h"
#include "platform/host_file.h"
#include "platform/posix/begun_listings.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/directory_read.h"
#include "platform/posix/errno_failure.h"
#include "platform/posix/held_directories.h"
#include "platform/posix/link_walk.h"
#include "platform/posix/user_database.h"
#include "platform/unfinished_listing.h"

// Every name in an area is reached through a descriptor of its directory,
// and every change acts on what was checked: the names there belong to
// whoever uploads, and may be swapped for a link at any moment.
namespace klangix {
namespace {

HeldDirectories heldDirectories;
ViewSearch search;  // the one findFirst started
// Directories met other than by a search are read by one thread: they are
// the directories on the way to the area, or the area read already.
constexpr int kOneThread = 1;

[[noreturn]] void fail(int failureNumber, Location location) { throw Failure{failureNumber, location}; }

HeldDirectory& resolveDirectory(std::string_view directory, Location location) {
  return heldDirectories.resolve(directory, location);
}

Located locate(std::string_view path, Location location) { return heldDirectories.locate(path, kOneThread, location); }

DirectoryView& viewOf(HeldDirectory& directory, Location location) {
  return heldDirectories.viewOf(directory, kOneThread, location);
}

// The descriptor of a plain file of the directory, or -1 when the name is
// to be passed over; throws for a real failure. Uses nothing shared, so any
// thread may call it.
int openPlainFile(int directoryFd, const DirectoryView& view, const ViewEntry* entry, std::uint64_t* size,
                  Location location) {
  if (entry == nullptr || entry->kind != EntryKind::kNormalFile) return -1;
  // O_NONBLOCK: a FIFO put in the file's place must not stall the run; it
  // is recognised below and never read. O_NOFOLLOW: a plain file that turned
  // into a link since the directory was read no longer is the file listed.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const char* name = view.hostCName(*entry);
  int fd = entry->isLink ? openFollowingLinkOwners(directoryFd, name, flags, systemUserDatabase())
                         : openRetrying(directoryFd, name, flags | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return -1;
    // What a link's owner may not read is no module of the area.
    if (entry->isLink && (errno == EACCES || errno == EPERM)) return -1;
    failWithErrno(errno, location);
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  *size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

}  // namespace

std::optional<FoundName> findFirst(std::string_view pattern, Location location, int threads,
                                   const EarlyReads* early) {
  search = ViewSearch{};
  threads = std::max(threads, 1);
  HeldDirectory& directory = heldDirectories.resolve(pattern, location);
  heldDirectories.viewOf(directory, threads, location, early);
  std::optional<CompiledMask> mask = compileMask(pattern.substr(directoryPartLength(pattern)));
  if (!mask) return std::nullopt;
  search = startViewSearch(directory.view, *mask);
  return nextViewMatch(search);
}

std::optional<FoundName> findNext() { return nextViewMatch(search); }

void reachAsTyped(std::string_view directory, std::string_view spelling) {
  std::string typed(spelling);
  if (!typed.empty() && typed.back() != '\\' && typed.back() != '/' && typed.back() != ':') typed += '\\';
  try {
    heldDirectories.resolve(directory, kNoLocation, typed);
  } catch (const Failure&) {
  }
}

void lockDirectory(std::string_view directory, Location location) {
  HeldDirectory* held = nullptr;
  try {
    held = &resolveDirectory(directory, location);
  } catch (const Failure&) {
    return;
  }
  if (held->locked) return;
  for (;;) {
    if (flock(held->fd, LOCK_EX | LOCK_NB) == 0) {
      held->locked = true;
      // Met by a read before the lock (a walk reads ahead): removed now.
      if (held->view) removeUnfinishedListings(*held);
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) fail(kFailureWriteProtected, location);
    return;  // EBADF, ENOLCK, EOPNOTSUPP, EINVAL: this file system cannot lock
  }
}

void setListingAside(std::string_view path, Location location) {
  Located located = locate(path, location);
  if (located.entry == nullptr) fail(kFailureFileNotFound, location);
  if (located.entry->isLink) fail(kFailureAccessDenied, location);
  // O_PATH | O_NOFOLLOW holds whatever the name is now, a link included,
  // without opening it: a list swapped for a FIFO since the search is seen
  // as what it is.
  const char* name = located.directory->view->hostCName(*located.entry);
  Descriptor fd(openRetrying(located.directory->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) failWithErrno(errno, location);
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) fail(kFailureAccessDenied, location);
  located.directory->setAside = name;
  search = ViewSearch{};
  located.directory->view.reset();
}

void deleteListingSetAside(std::string_view directory, Location, Location deleteLocation) {
  HeldDirectory& held = resolveDirectory(directory, deleteLocation);
  if (held.setAside.empty()) return;
  search = ViewSearch{};
  held.view.reset();
  // unlinkat() removes the name itself: a link put in its place since goes,
  // and what it points at stays. A list already gone is what was asked for.
  if (unlinkat(held.fd, held.setAside.c_str(), 0) != 0 && errno != ENOENT) failWithErrno(errno, deleteLocation);
  held.setAside.clear();
}

std::string readListingSetAside(std::string_view directory, std::size_t most, Location location) {
  HeldDirectory& held = resolveDirectory(directory, location);
  if (held.setAside.empty()) fail(kFailureFileNotFound, location);
  // As a module is opened: O_NONBLOCK, so that a FIFO put in the list's
  // place since it was set aside is recognised below and never read;
  // O_NOFOLLOW, so that a link put there is not followed.
  Descriptor fd(openRetrying(held.fd, held.setAside.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENXIO) fail(kFailureAccessDenied, location);
    failWithErrno(errno, location);
  }
  struct stat info;
  if (fstat(fd.get(), &info) != 0) failWithErrno(errno, location);
  if (!S_ISREG(info.st_mode)) fail(kFailureAccessDenied, location);
  if (static_cast<std::uint64_t>(info.st_size) > most) fail(kFailureInvalidData, location);
  return host::readWhole(fd.get(), most, location);
}

std::shared_ptr<const DirectoryView> directoryViewOf(std::string_view directory, Location location) {
  HeldDirectory& held = resolveDirectory(directory, location);
  viewOf(held, location);
  return held.view;
}

std::vector<Subdirectory> subdirectoriesOf(std::string_view directory, Location location) {
  HeldDirectory& held = resolveDirectory(directory, location);
  return subdirectoriesIn(viewOf(held, location));
}

bool enterSubdirectory(std::string_view parent, const Subdirectory& entry, std::string_view child,
                       Location location) {
  HeldDirectory* held = &heldDirectories.walkParent(parent, location);
  // O_NOFOLLOW: a directory swapped for a link since it was listed is not
  // the directory listed.
  Descriptor fd(openRetrying(held->fd, entry.hostName.c_str(), kDirectoryFlags | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) fail(kFailurePathNotFound, location);
    failWithErrno(errno, location, ErrnoSubject::kDirectoryOnPath);
  }
  struct stat below;
  struct stat above;
  if (fstat(fd.get(), &below) != 0 || fstat(held->fd, &above) != 0) failWithErrno(errno, location);
  // A mount point inside the tree: what is mounted there is another tree.
  if (below.st_dev != above.st_dev) return false;
  return heldDirectories.descend(parent, child, entry.hostName, fd.release(), below);
}

std::size_t filesOpenAtOnce() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

struct AheadDirectory {
  AheadDirectory(int descriptor, dev_t onDevice, ino_t atInode, std::shared_ptr<DirectoryView> read)
      : fd(descriptor), device(onDevice), inode(atInode), view(std::move(read)) {}
  ~AheadDirectory() {
    dropBegunListing(begun, fd);
    close(fd);
  }
  AheadDirectory(const AheadDirectory&) = delete;
  AheadDirectory& operator=(const AheadDirectory&) = delete;

  int fd;
  dev_t device;
  ino_t inode;
  std::shared_ptr<DirectoryView> view;  // none for the handle of a held directory
  std::vector<std::string> unfinished;  // as HeldDirectory's, for its turn
  // Begun on the worker that read it, before anyone else holds it; handed
  // to the walk's directory in its turn, on the walk's thread.
  mutable BegunListing begun;
  // Its status change when read ahead (after its list was begun): renamed,
  // moved, or given an entry since, it changes too.
  mutable timespec changed{};
};

std::shared_ptr<const AheadDirectory> aheadOf(std::string_view directory) {
  HeldDirectory* held = heldDirectories.held(directory);
  if (held == nullptr) return nullptr;
  // A descriptor of its own: the held one goes with the directory's turn.
  Descriptor fd(openRetrying(held->fd, ".", kDirectoryFlags));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) return nullptr;
  auto ahead = std::make_shared<const AheadDirectory>(fd.get(), info.st_dev, info.st_ino, nullptr);
  fd.release();
  return ahead;
}

std::shared_ptr<const AheadDirectory> readAhead(const AheadDirectory& parent, const Subdirectory& entry,
                                                const EarlyReads* early) {
  Descriptor fd(openRetrying(parent.fd, entry.hostName.c_str(), kDirectoryFlags | O_NOFOLLOW));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || info.st_dev != parent.device) return nullptr;
  int error = 0;
  std::vector<std::string> unfinished;
  std::shared_ptr<DirectoryView> view = readView(fd.get(), 1, &error, early, PassOver{{}, &unfinished});
  if (!view) return nullptr;
  auto ahead = std::make_shared<AheadDirectory>(fd.get(), info.st_dev, info.st_ino, std::move(view));
  fd.release();
  ahead->unfinished = std::move(unfinished);
  ahead->changed = info.st_ctim;
  return ahead;
}

bool beginListingAhead(const AheadDirectory& directory) {
  if (!directory.view || directory.begun.fd >= 0) return false;
  directory.begun = beginListing(directory.fd);
  if (directory.begun.fd < 0) return false;
  // The new list changed the directory.
  struct stat info;
  if (fstat(directory.fd, &info) == 0) {
    directory.changed = info.st_ctim;
  } else {
    directory.changed = timespec{};
  }
  return true;
}

void removeListingsBegunAhead() noexcept { removeBegunListings(); }

std::vector<Subdirectory> subdirectoriesOf(const AheadDirectory& directory) {
  if (!directory.view) return {};
  return subdirectoriesIn(*directory.view);
}

std::shared_ptr<const DirectoryView> viewOf(const AheadDirectory& directory) { return directory.view; }

bool enterSubdirectory(std::string_view parent, const Subdirectory& entry, std::string_view child,
                       Location location, const AheadDirectory* ahead) {
  if (ahead == nullptr || !ahead->view) return enterSubdirectory(parent, entry, child, location);
  // Read afresh in its turn: what was begun ahead goes first, its lock
  // with it, or the turn would find its own lock in the way.
  auto afresh = [&] {
    dropBegunListing(ahead->begun, ahead->fd);
    return enterSubdirectory(parent, entry, child, location);
  };
  HeldDirectory* held = heldDirectories.held(parent);
  if (held == nullptr) return afresh();
  auto gone = [&] {
    dropBegunListing(ahead->begun, ahead->fd);
    fail(kFailurePathNotFound, location);
  };
  // Opened through the walk's parent when it was read ahead, so it was the
  // directory of that name then. One removed since has no link left; one
  // renamed or moved has a new status change time, and so has one that got
  // an entry. Where it has neither, a single request confirms it, where a
  // look at its name in the parent takes two on a share.
  struct stat now;
  if (fstat(ahead->fd, &now) != 0) {
    if (errno == ENOENT || errno == ESTALE) gone();
    return afresh();
  }
  if (now.st_nlink == 0) gone();
  if (now.st_ctim.tv_sec != ahead->changed.tv_sec || now.st_ctim.tv_nsec != ahead->changed.tv_nsec) {
    // Still the directory read ahead, under that name: one gone by its
    // turn is gone, one put in its place is read afresh.
    struct stat named;
    if (fstatat(held->fd, entry.hostName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) gone();
      return afresh();
    }
    if (named.st_dev != ahead->device || named.st_ino != ahead->inode) return afresh();
  }
  Descriptor fd(fcntl(ahead->fd, F_DUPFD_CLOEXEC, 0));
  if (fd.get() < 0) return afresh();
  int heldFd = fd.get();
  if (!heldDirectories.descend(parent, child, entry.hostName, fd.release(), now)) {
    dropBegunListing(ahead->begun, ahead->fd);
    return false;
  }
  HeldDirectory& directory = *heldDirectories.held(child);
  directory.view = ahead->view;
  directory.unfinished = ahead->unfinished;
  // The copy shares the lock taken through the one read ahead.
  reachBegunListingThrough(ahead->begun, heldFd);
  directory.begun = std::exchange(ahead->begun, BegunListing{});
  return true;
}

void leaveDirectory(std::string_view directory) {
  search = ViewSearch{};
  heldDirectories.release(directory);
}

void forgetDirectory(std::string_view directory, Location location) {
  search = ViewSearch{};
  heldDirectories.leaveWalk(directory, location);
}

struct ProbeDirectory {
  int fd;  // held for the whole run
  std::shared_ptr<const DirectoryView> view;  // no longer changed while probes run
  ProbeReads reads;
};

std::shared_ptr<const ProbeDirectory> probeDirectory(const AheadDirectory& directory) {
  return std::make_shared<const ProbeDirectory>(ProbeDirectory{directory.fd, directory.view, ProbeReads::kHeadersOnly});
}

std::shared_ptr<const ProbeDirectory> probeDirectory(std::string_view directory, Location location,
                                                     ProbeReads reads) {
  HeldDirectory& held = resolveDirectory(directory, location);
  viewOf(held, location);
  return std::make_shared<const ProbeDirectory>(ProbeDirectory{held.fd, held.view, reads});
}

std::optional<ModuleFile> openModule(const ProbeDirectory& directory, std::string_view name, EntryIndex listed,
                                     Location location) {
  const DirectoryView& view = *directory.view;
  std::uint64_t size = 0;
  int fd = openPlainFile(directory.fd, view, findListedEntry(view, listed, name), &size, location);
  if (fd < 0) return std::nullopt;
  return ModuleFile(fd, size, directory.reads);
}

std::string probedHostName(const ProbeDirectory& directory, std::string_view name, EntryIndex listed) {
  const ViewEntry* entry = findListedEntry(*directory.view, listed, name);
  return entry ? std::string(directory.view->hostName(*entry)) : std::string(name);
}

namespace {

// The list being written: what removing it needs, held where a signal
// handler may read it while the run's own thread is stopped anywhere.
struct UnfinishedListing {
  std::atomic<bool> pending{false};
  int directoryFd = -1;  // the held directory's, open to the end of the run
  char name[kUnfinishedListingPrefix.size() + kUnfinishedListingDigits + 1] = {};
  // Not for the handler.
  HeldDirectory* directory = nullptr;
  std::string hostName;  // the name it takes where there was no list
};
UnfinishedListing unfinished;
static_assert(std::atomic<bool>::is_always_lock_free);

// The list in place. The view stays as it was read: probes that ran ahead
// may still be reading it, and the list is no file of the scan anyway.
void listingPlaced() {
  unfinished.pending.store(false);
  unfinished.directory->setAside.clear();
}

}  // namespace

bool isListingBeingWritten(int directoryFd, std::string_view name) {
  return unfinished.pending.load() && unfinished.directoryFd == directoryFd && name == unfinished.name;
}

FileHandle createListing(std::string_view path, ListingLocations at) {
  Location location = at.failed;
  Located located = locate(path, location);
  if (located.entry != nullptr &&
      (located.entry->isLink || located.entry->kind != EntryKind::kNormalFile)) {
    fail(kFailureAccessDenied, location);
  }
  std::string name = toUpperCp437(located.last);
  if (!isValidDosName(name)) fail(kFailurePathNotFound, location);
  HeldDirectory& directory = *located.directory;
  std::string temporary;
  int fd = -1;
  // Begun ahead of the turn: created as below, with the lock held since.
  const bool begun = directory.begun.fd >= 0;
  if (begun) {
    temporary = directory.begun.name;
    fd = directory.begun.fd;
  }
  if (!begun) fd = createUnfinishedListing(directory.fd, temporary);
  if (fd < 0) {
    int error = errno;
    // Where the old list is to go, a directory that takes no new name would
    // have refused its deletion first.
    bool deletionFails = !directory.setAside.empty() && (error == EACCES || error == EPERM || error == EROFS);
    failWithErrno(error, deletionFails ? at.replaced : location);
  }
  unfinished.directoryFd = directory.fd;
  std::memcpy(unfinished.name, temporary.c_str(), temporary.size() + 1);
  unfinished.pending.store(true);
  if (begun) takeBegunListing(directory.begun);
  unfinished.directory = &directory;
  unfinished.hostName = cp437ToUtf8(name);
  return adoptFile(fd);
}

namespace {

// Why a new list could not take its place.
struct NotPlaced {
  int error;  // 0: another program's list came meanwhile
  bool replacing;
};

// The new list `from` in the directory behind `fd` put over `setAside`, or
// where that is empty under the free name `to`. Any thread.
std::optional<NotPlaced> takePlace(int fd, const char* from, const std::string& setAside, const std::string& to) {
  if (!setAside.empty()) {
    // rename() replaces the name itself: a link put there meanwhile goes,
    // and what it pointed at is never touched.
    if (renameat(fd, from, fd, setAside.c_str()) != 0) return NotPlaced{errno, true};
    return std::nullopt;
  }
  if (renameat2(fd, from, fd, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  if (errno == EEXIST) return NotPlaced{0, false};
  // FUSE and NFS refuse the flag; a second name for the file is just as
  // sure never to replace anything.
  if (errno != EINVAL && errno != ENOSYS) return NotPlaced{errno, false};
  if (linkat(fd, from, fd, to.c_str(), 0) == 0) {
    unlinkat(fd, from, 0);
    return std::nullopt;
  }
  if (errno == EEXIST) return NotPlaced{0, false};
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return NotPlaced{errno, false};
  // A file system with neither: the name is looked at and taken, which
  // leaves a moment for another program's list to be replaced.
  struct stat info;
  if (fstatat(fd, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return NotPlaced{0, false};
  if (errno != ENOENT) return NotPlaced{errno, false};
  if (renameat(fd, from, fd, to.c_str()) != 0) return NotPlaced{errno, false};
  return std::nullopt;
}

[[noreturn]] void failNotPlaced(const NotPlaced& why, ListingLocations at) {
  if (why.error == 0) fail(kFailureWriteProtected, at.taken);
  failWithErrno(why.error, why.replacing ? at.replaced : at.failed);
}

}  // namespace

void putListingInPlace(ListingLocations at) {
  if (!unfinished.pending.load()) return;
  std::optional<NotPlaced> why =
      takePlace(unfinished.directoryFd, unfinished.name, unfinished.directory->setAside, unfinished.hostName);
  if (!why) {
    listingPlaced();
    return;
  }
  abandonUnfinishedListing();
  failNotPlaced(*why, at);
}

// A list complete and closed, to be put in its place on another thread:
// the directory's lock goes with it (a copy of its descriptor holds it),
// and so does the duty to remove the list where that fails or never comes.
struct ListingToPlace {
  ListingToPlace(int copy, BegunListing held, std::string overList, std::string freeName, ListingLocations where)
      : fd(copy), listing(std::move(held)), setAside(std::move(overList)), hostName(std::move(freeName)), at(where) {}
  ~ListingToPlace() {
    dropBegunListing(listing, fd);  // a list never placed goes, the lock with it
    flock(fd, LOCK_UN);
    close(fd);
  }
  ListingToPlace(const ListingToPlace&) = delete;
  ListingToPlace& operator=(const ListingToPlace&) = delete;

  int fd;
  BegunListing listing;  // its name, known to a signal handler
  std::string setAside;
  std::string hostName;
  ListingLocations at;
};

std::shared_ptr<ListingToPlace> handOverListing(ListingLocations at) {
  if (!unfinished.pending.load()) return nullptr;
  Descriptor copy(fcntl(unfinished.directoryFd, F_DUPFD_CLOEXEC, 0));
  if (copy.get() < 0) return nullptr;
  BegunListing held = holdBegunListing(copy.get(), unfinished.name);
  if (held.slot < 0) return nullptr;
  HeldDirectory& directory = *unfinished.directory;
  auto placing = std::make_shared<ListingToPlace>(copy.release(), std::move(held), directory.setAside,
                                                  unfinished.hostName, at);
  // The list and the lock are the placement's now: letting the directory go
  // leaves both.
  directory.setAside.clear();
  directory.locked = false;
  unfinished.pending.store(false);
  return placing;
}

void placeListing(ListingToPlace& listing) {
  std::optional<NotPlaced> why =
      takePlace(listing.fd, listing.listing.name.c_str(), listing.setAside, listing.hostName);
  if (!why) {
    takeBegunListing(listing.listing);
    return;
  }
  failNotPlaced(*why, listing.at);  // the list goes with the placement
}

void abandonUnfinishedListing() noexcept {
  if (!unfinished.pending.exchange(false)) return;
  int savedErrno = errno;
  unlinkat(unfinished.directoryFd, unfinished.name, 0);
  errno = savedErrno;
}

void forgetDirectoryViews() {
  abandonUnfinishedListing();  // its directory is let go
  search = ViewSearch{};
  heldDirectories.forget();
  forgetParentViews();
}

}  // namespace klangix
