#include "platform/posix/held_directories.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/failure.h"
#include "dos/cp437.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/directory_read.h"
#include "platform/posix/errno_failure.h"

namespace klangix {
namespace {

std::string dosDirectoryKey(const DosPath& path) {
  std::string key = path.fromRoot ? "\\" : "";
  for (const std::string& component : path.directories) key += toUpperCp437(component) + "\\";
  return key;
}

// One step down from the directory held by `fd`; -1 with errno set, or
// with errno ENOENT when no entry of that DOS name is a directory.
int openComponent(int fd, const std::string& component) {
  if (component == "..") return openRetrying(fd, "..", kDirectoryFlags);
  int error = 0;
  std::shared_ptr<const DirectoryView> view = parentView(fd, &error);
  if (!view) {
    errno = error;
    return -1;
  }
  const ViewEntry* entry = lookUpEntry(*view, component);
  if (entry == nullptr || entry->kind != EntryKind::kDirectory) {
    errno = ENOENT;
    return -1;
  }
  // Links among the directories are followed: an area may well live
  // behind one (/srv/bbs -> /data/bbs).
  return openRetrying(fd, view->hostCName(*entry), kDirectoryFlags);
}

HeldDirectory heldAt(int fd) {
  HeldDirectory directory;
  directory.fd = fd;
  return directory;
}

}  // namespace

void removeUnfinishedListings(HeldDirectory& directory) {
  for (const std::string& name : directory.unfinished) {
    if (isListingBeingWritten(directory.fd, name)) continue;
    struct stat info;
    // Not a link, not another user's file: a name of this pattern that
    // someone else made is none of this run's business.
    if (fstatat(directory.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) continue;
    unlinkat(directory.fd, name.c_str(), 0);
  }
  directory.unfinished.clear();
}

// Reached one component at a time relative to the one before, so that no
// depth is too deep for the host.
HeldDirectory& HeldDirectories::resolve(const DosPath& path, Location location) {
  if (!isHostDrive(path)) throw Failure{kFailureNoSuchDrive, location};
  std::string key = dosDirectoryKey(path);
  auto held = directories_.find(key);
  if (held != directories_.end()) return held->second;
  Descriptor fd(openRetrying(AT_FDCWD, path.fromRoot ? "/" : ".", kDirectoryFlags));
  if (fd.get() < 0) failWithErrno(errno, location, ErrnoSubject::kDirectoryOnPath);
  for (const std::string& component : path.directories) {
    if (component == ".") continue;
    int next = openComponent(fd.get(), component);
    if (next < 0) failWithErrno(errno, location, ErrnoSubject::kDirectoryOnPath);
    fd.reset(next);
  }
  HeldDirectory& directory = directories_.emplace(std::move(key), heldAt(fd.get())).first->second;
  fd.release();
  return directory;
}

DirectoryView& HeldDirectories::viewOf(HeldDirectory& directory, int threads, Location location,
                                       const EarlyReads* early) {
  if (!directory.view) {
    int error = 0;
    directory.unfinished.clear();
    directory.view = readView(directory.fd, threads, &error, early, PassOver{directory.setAside, &directory.unfinished});
    if (!directory.view) failWithErrno(error, location, ErrnoSubject::kDirectoryOnPath);
    if (directory.locked) removeUnfinishedListings(directory);
  }
  return *directory.view;
}

Located HeldDirectories::locate(std::string_view path, int threads, Location location) {
  std::size_t cut = directoryPartLength(path);
  std::string_view directoryText = path.substr(0, cut);
  if (lastDirectory_ == nullptr || lastDirectoryText_ != directoryText) {
    HeldDirectory& directory = resolve(splitDosPath(path), location);
    lastDirectoryText_ = std::string(directoryText);
    lastDirectory_ = &directory;
  }
  std::string_view last = path.substr(cut);
  return Located{lastDirectory_, lookUpEntry(viewOf(*lastDirectory_, threads, location), last), last};
}

void HeldDirectories::forget() {
  for (auto& [key, directory] : directories_) close(directory.fd);
  directories_.clear();
  lastDirectory_ = nullptr;
  lastDirectoryText_.clear();
}

HeldDirectory& HeldDirectories::adopt(const DosPath& path, int fd) {
  forget(path);
  return directories_.emplace(dosDirectoryKey(path), heldAt(fd)).first->second;
}

HeldDirectory* HeldDirectories::held(const DosPath& path) {
  auto found = directories_.find(dosDirectoryKey(path));
  return found == directories_.end() ? nullptr : &found->second;
}

void HeldDirectories::release(const DosPath& path) {
  HeldDirectory* directory = held(path);
  if (directory == nullptr) return;
  // The descriptor stays open for the subdirectories; the lock must not.
  if (directory->locked) flock(directory->fd, LOCK_UN);
  directory->locked = false;
  directory->view.reset();
  directory->setAside.clear();
  directory->unfinished.clear();
}

void HeldDirectories::forget(const DosPath& path) {
  auto found = directories_.find(dosDirectoryKey(path));
  if (found == directories_.end()) return;
  if (lastDirectory_ == &found->second) {
    lastDirectory_ = nullptr;
    lastDirectoryText_.clear();
  }
  close(found->second.fd);
  directories_.erase(found);
}

}  // namespace klangix
