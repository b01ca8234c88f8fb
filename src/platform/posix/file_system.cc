#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/failure.h"
#include "dos/cp437.h"
#include "dos/directory_view.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/view_search.h"
#include "platform/file_system.h"
#include "platform/host_file.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/directory_read.h"
#include "platform/posix/errno_failure.h"
#include "platform/posix/held_directories.h"
#include "platform/posix/link_walk.h"
#include "platform/posix/user_database.h"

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
  return heldDirectories.resolve(splitDosPath(directory), location);
}

Located locate(std::string_view path, Location location) { return heldDirectories.locate(path, kOneThread, location); }

DirectoryView& viewOf(HeldDirectory& directory, Location location) {
  return heldDirectories.viewOf(directory, kOneThread, location);
}

// The descriptor of a plain file of the directory, or -1 when the name is
// to be passed over; throws for a real failure. Uses nothing shared, so any
// thread may call it.
int openPlainFile(int directoryFd, const DirectoryView& view, const ViewEntry* entry, Location location) {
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
  return fd;
}

}  // namespace

std::optional<FoundName> findFirst(std::string_view pattern, Location location, int threads,
                                   const EarlyReads* early) {
  search = ViewSearch{};
  DosPath path = splitDosPath(pattern);
  threads = std::max(threads, 1);
  HeldDirectory& directory = heldDirectories.resolve(path, location);
  heldDirectories.viewOf(directory, threads, location, early);
  std::optional<CompiledMask> mask = compileMask(path.last);
  if (!mask) return std::nullopt;
  search = startViewSearch(directory.view, *mask);
  return nextViewMatch(search);
}

std::optional<FoundName> findNext() { return nextViewMatch(search); }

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
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) fail(kFailureWriteProtected, location);
    return;  // EBADF, ENOLCK, EOPNOTSUPP, EINVAL: this file system cannot lock
  }
}

void setAttributes(std::string_view path, int attributes, Location location) {
  Located located = locate(path, location);
  if (located.entry == nullptr) fail(kFailureFileNotFound, location);
  if (located.entry->isLink) fail(kFailureAccessDenied, location);
  // O_PATH | O_NOFOLLOW holds whatever the name is now, a link included,
  // without opening it; the mode is changed on exactly that.
  int fd = openRetrying(located.directory->fd, located.directory->view->hostCName(*located.entry),
                        O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) failWithErrno(errno, location);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    fail(kFailureAccessDenied, location);
  }
  mode_t mode = info.st_mode & 07777;
  constexpr int kReadOnly = 0x01;
  mode_t wanted = (attributes & kReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  // fchmod() refuses an O_PATH descriptor; its /proc name reaches the inode.
  if (wanted != mode && chmod(ProcPath(fd).text, wanted) != 0) {
    int error = errno;
    close(fd);
    // The file is held; only a missing /proc can make its name vanish.
    failWithErrno(error == ENOENT ? ENOSYS : error, location);
  }
  close(fd);
}

void deleteFile(std::string_view path, Location location) {
  Located located = locate(path, location);
  if (located.entry == nullptr) fail(kFailureFileNotFound, location);
  if (located.entry->kind == EntryKind::kDirectory && !located.entry->isLink) {
    fail(kFailureAccessDenied, location);
  }
  std::string hostName(located.directory->view->hostName(*located.entry));
  located.directory->view.reset();
  // unlinkat() removes the name itself, never what a link points at.
  if (unlinkat(located.directory->fd, hostName.c_str(), 0) != 0) failWithErrno(errno, location);
}

std::vector<Subdirectory> subdirectoriesOf(std::string_view directory, Location location) {
  HeldDirectory& held = resolveDirectory(directory, location);
  return subdirectoriesIn(viewOf(held, location));
}

bool enterSubdirectory(std::string_view parent, const Subdirectory& entry, std::string_view child,
                       Location location) {
  HeldDirectory* held = heldDirectories.held(splitDosPath(parent));
  if (held == nullptr) held = &resolveDirectory(parent, location);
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
  heldDirectories.adopt(splitDosPath(child), fd.get());
  fd.release();
  return true;
}

std::size_t filesOpenAtOnce() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

struct AheadDirectory {
  AheadDirectory(int descriptor, dev_t onDevice, ino_t atInode, std::shared_ptr<DirectoryView> read)
      : fd(descriptor), device(onDevice), inode(atInode), view(std::move(read)) {}
  ~AheadDirectory() { close(fd); }
  AheadDirectory(const AheadDirectory&) = delete;
  AheadDirectory& operator=(const AheadDirectory&) = delete;

  int fd;
  dev_t device;
  ino_t inode;
  std::shared_ptr<DirectoryView> view;  // none for the handle of a held directory
};

std::shared_ptr<const AheadDirectory> aheadOf(std::string_view directory) {
  HeldDirectory* held = heldDirectories.held(splitDosPath(directory));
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
  std::shared_ptr<DirectoryView> view = readView(fd.get(), 1, &error, early);
  if (!view) return nullptr;
  auto ahead = std::make_shared<const AheadDirectory>(fd.get(), info.st_dev, info.st_ino, std::move(view));
  fd.release();
  return ahead;
}

std::vector<Subdirectory> subdirectoriesOf(const AheadDirectory& directory) {
  if (!directory.view) return {};
  return subdirectoriesIn(*directory.view);
}

std::shared_ptr<const DirectoryView> viewOf(const AheadDirectory& directory) { return directory.view; }

bool enterSubdirectory(std::string_view parent, const Subdirectory& entry, std::string_view child,
                       Location location, const AheadDirectory* ahead) {
  if (ahead == nullptr || !ahead->view) return enterSubdirectory(parent, entry, child, location);
  HeldDirectory* held = heldDirectories.held(splitDosPath(parent));
  if (held == nullptr) return enterSubdirectory(parent, entry, child, location);
  // Still the directory read ahead, under that name: one gone by its turn
  // is gone, one put in its place is read afresh.
  struct stat now;
  if (fstatat(held->fd, entry.hostName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) fail(kFailurePathNotFound, location);
    return enterSubdirectory(parent, entry, child, location);
  }
  if (now.st_dev != ahead->device || now.st_ino != ahead->inode) {
    return enterSubdirectory(parent, entry, child, location);
  }
  Descriptor fd(fcntl(ahead->fd, F_DUPFD_CLOEXEC, 0));
  if (fd.get() < 0) return enterSubdirectory(parent, entry, child, location);
  HeldDirectory& directory = heldDirectories.adopt(splitDosPath(child), fd.get());
  fd.release();
  directory.view = ahead->view;
  return true;
}

void leaveDirectory(std::string_view directory) {
  search = ViewSearch{};
  heldDirectories.release(splitDosPath(directory));
}

void forgetDirectory(std::string_view directory) {
  search = ViewSearch{};
  heldDirectories.forget(splitDosPath(directory));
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
  int fd = openPlainFile(directory.fd, view, findListedEntry(view, listed, name), location);
  if (fd < 0) return std::nullopt;
  // Without it each header read of a cold file pulls the kernel's
  // read-ahead of the pages after it off the disk. Only a hint: it fails
  // on nothing that matters.
  if (directory.reads == ProbeReads::kHeadersOnly) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return ModuleFile(fd);
}

FileHandle createForWriting(std::string_view path, CreateLocations at) {
  Location location = at.failed;
  Located located = locate(path, location);
  if (located.entry != nullptr &&
      (located.entry->isLink || located.entry->kind != EntryKind::kNormalFile)) {
    fail(kFailureAccessDenied, location);
  }
  std::string name = toUpperCp437(located.last);
  if (!isValidDosName(name)) fail(kFailurePathNotFound, location);
  std::string hostName = cp437ToUtf8(name);
  // Always a new file under exactly this name: an existing one, whoever
  // made it, may be linked to any other file.
  int fd = openRetrying(located.directory->fd, hostName.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) fail(kFailureWriteProtected, at.taken);
    failWithErrno(errno, location);
  }
  if (located.directory->view) {
    addViewEntry(*located.directory->view, HostEntry{hostName, EntryKind::kNormalFile, false, false, {}}, name);
  }
  return adoptFile(fd);
}


void forgetDirectoryViews() {
  search = ViewSearch{};
  heldDirectories.forget();
  forgetParentViews();
}

}  // namespace klangix
