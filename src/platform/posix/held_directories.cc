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

// The key of the directory part of a DOS path, formed from the text in one
// pass: a walk's paths are as long as the tree is deep, and taking them
// apart for each look-up would cost the square of the depth. "X:" in front
// is left out, a leading separator kept, doubled separators name no level.
std::string directoryKeyOf(std::string_view path) {
  path.remove_prefix(drivePrefixLength(path));
  path = path.substr(0, directoryPartLength(path));
  std::string key(path.size(), '\0');
  std::size_t size = 0;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (size == 0 || key[size - 1] != '\\') key[size++] = '\\';
    } else {
      key[size++] = static_cast<char>(toUpperCp437(static_cast<unsigned char>(c)));
    }
  }
  key.resize(size);
  return key;
}

// The walk's DOS path of the directory above `path` ("A\\B\\" gives "A\\").
std::string_view pathAbove(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  while (end > 0 && path[end - 1] != '\\' && path[end - 1] != '/') --end;
  return path.substr(0, end);
}

// One step down from the directory held by `fd`; -1 with errno set, or
// with errno ENOENT when no entry of that DOS name is a directory.
// `typed`: the component as typed, case kept, where there is one: a name
// that is an entry exactly so is that entry, as the command line reads it,
// and its parent need not be read at all (a parent of 100,000 names costs
// more than the run). *exact tells whether it was; only a name that is no
// entry as typed (an alias, another case) is looked up the DOS way.
int openComponent(int fd, const std::string& component, std::string_view typed, bool* exact) {
  if (component == "..") return openRetrying(fd, "..", kDirectoryFlags);
  *exact = false;
  if (!typed.empty()) {
    std::string name = cp437ToUtf8(typed);
    // Links among the directories are followed, as below.
    int direct = openRetrying(fd, name.c_str(), kDirectoryFlags);
    if (direct >= 0) {
      *exact = true;
      return direct;
    }
    struct stat info;
    if (errno != ENOENT || fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      // The entry named is no directory (or a link to none): that is the
      // answer, whatever a twin of another case may be.
      if (errno == ENOTDIR || errno == ELOOP) errno = ENOENT;
      *exact = true;
      return -1;
    }
  }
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
    if (isListingBeingWritten(directory.fd, name) || name == directory.begun.name) continue;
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
HeldDirectory& HeldDirectories::resolve(std::string_view text, Location location, std::string_view spelling) {
  if (drivePrefixLength(text) != 0 && toUpperCp437(static_cast<unsigned char>(text[0])) != 'C') {
    throw Failure{kFailureNoSuchDrive, location};
  }
  std::string key = directoryKeyOf(text);
  auto held = directories_.find(key);
  if (held != directories_.end()) return held->second;
  if (auto unreachable = unreachableAsTyped_.find(key); unreachable != unreachableAsTyped_.end()) {
    failWithErrno(unreachable->second, location, ErrnoSubject::kDirectoryOnPath);
  }
  DosPath path = splitDosPath(text);
  DosPath typed = splitDosPath(spelling);
  // Only a spelling of this very path counts.
  if (typed.directories.size() != path.directories.size() || directoryKeyOf(spelling) != key) typed = {};
  Descriptor fd(openRetrying(AT_FDCWD, path.fromRoot ? "/" : ".", kDirectoryFlags));
  if (fd.get() < 0) failWithErrno(errno, location, ErrnoSubject::kDirectoryOnPath);
  // As the command line reads a path: exactly as typed up to the first
  // component that names no entry so, the DOS way from there on.
  bool asTyped = !typed.directories.empty();
  for (std::size_t i = 0; i < path.directories.size(); ++i) {
    const std::string& component = path.directories[i];
    if (component == ".") continue;
    bool exact = true;
    int next = openComponent(fd.get(), component, asTyped ? std::string_view(typed.directories[i]) : std::string_view(),
                             &exact);
    asTyped = asTyped && exact;
    if (next < 0) {
      int error = errno;
      if (asTyped) unreachableAsTyped_.emplace(key, error);
      failWithErrno(error, location, ErrnoSubject::kDirectoryOnPath);
    }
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
    HeldDirectory& directory = resolve(directoryText, location);
    lastDirectoryText_ = std::string(directoryText);
    lastDirectory_ = &directory;
  }
  std::string_view last = path.substr(cut);
  return Located{lastDirectory_, lookUpEntry(viewOf(*lastDirectory_, threads, location), last), last};
}

void HeldDirectories::forget() {
  for (auto& [key, directory] : directories_) {
    dropBegunListing(directory.begun, directory.fd);
    close(directory.fd);
  }
  directories_.clear();
  unreachableAsTyped_.clear();
  walk_.clear();
  walkHeld_ = 0;
  lastDirectory_ = nullptr;
  lastDirectoryText_.clear();
}

void HeldDirectories::closeHeld(const std::string& key) {
  auto found = directories_.find(key);
  if (found == directories_.end()) return;
  if (lastDirectory_ == &found->second) {
    lastDirectory_ = nullptr;
    lastDirectoryText_.clear();
  }
  dropBegunListing(found->second.begun, found->second.fd);
  close(found->second.fd);
  directories_.erase(found);
}

HeldDirectory& HeldDirectories::adopt(const std::string& key, int fd) {
  closeHeld(key);
  return directories_.emplace(key, heldAt(fd)).first->second;
}

namespace {

bool sameDirectory(const struct stat& info, dev_t device, ino_t inode) {
  return info.st_dev == device && info.st_ino == inode;
}

}  // namespace

bool HeldDirectories::reachByPath(std::string_view path, WalkStep& step) {
  HeldDirectory* directory = nullptr;
  try {
    directory = &resolve(path, kNoLocation);
  } catch (const Failure&) {
    return false;
  }
  struct stat info;
  if (fstat(directory->fd, &info) != 0 || !sameDirectory(info, step.device, step.inode)) {
    forget(path);
    return false;
  }
  step.held = true;
  ++walkHeld_;
  return true;
}

HeldDirectory& HeldDirectories::walkParent(std::string_view parent, Location location) {
  if (HeldDirectory* directory = held(parent)) return *directory;
  std::string key = directoryKeyOf(parent);
  if (walk_.empty() || walk_.back().key != key) return resolve(parent, location);
  if (!reachByPath(parent, walk_.back())) throw Failure{kFailurePathNotFound, location};
  return *held(parent);
}

bool HeldDirectories::descend(std::string_view parent, std::string_view child, std::string_view hostName, int fd,
                              const struct stat& info) {
  std::string parentKey = directoryKeyOf(parent);
  HeldDirectory* above = held(parent);
  if (above == nullptr) {
    close(fd);
    return false;
  }
  // The walk begins at `parent`, or has gone elsewhere than its way down.
  if (walk_.empty() || walk_.back().key != parentKey) {
    struct stat aboveInfo;
    if (fstat(above->fd, &aboveInfo) != 0) {
      close(fd);
      return false;
    }
    walk_.clear();
    walk_.push_back(WalkStep{aboveInfo.st_dev, aboveInfo.st_ino, {}, parentKey, true});
    walkHeld_ = 1;
  }
  for (const WalkStep& step : walk_) {
    if (sameDirectory(info, step.device, step.inode)) {
      close(fd);
      return false;
    }
  }
  std::string key = directoryKeyOf(child);
  adopt(key, fd);
  walk_.push_back(WalkStep{info.st_dev, info.st_ino, std::string(hostName), std::move(key), true});
  ++walkHeld_;
  if (walkHeld_ > kWalkDirectoriesHeld) letGoOfHighestHeld();
  return true;
}

void HeldDirectories::letGoOfHighestHeld() {
  for (WalkStep& step : walk_) {
    if (!step.held) continue;
    closeHeld(step.key);
    step.held = false;
    std::string().swap(step.key);
    --walkHeld_;
    return;
  }
}

void HeldDirectories::leaveWalk(std::string_view path, Location location) {
  std::string key = directoryKeyOf(path);
  if (walk_.empty() || walk_.back().key != key) {
    forget(path);
    return;
  }
  WalkStep step = std::move(walk_.back());
  walk_.pop_back();
  if (step.held) --walkHeld_;
  // One that ".." could not reach on the way back was reached by its path
  // where the walk went on in it; where it did not, it is tried now.
  HeldDirectory* directory = held(path);
  if (directory == nullptr && reachByPath(path, step)) {
    --walkHeld_;
    directory = held(path);
  }
  bool changed = false;
  if (!walk_.empty() && !walk_.back().held && walk_.back().key.empty()) {
    WalkStep& parent = walk_.back();
    parent.key = directoryKeyOf(pathAbove(path));
    int fd = directory != nullptr ? openRetrying(directory->fd, "..", kDirectoryFlags) : -1;
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && sameDirectory(info, parent.device, parent.inode)) {
      // Still the parent; and the name the walk came down by must still
      // lead here, or this directory was moved or renamed meanwhile.
      struct stat named;
      changed = fstatat(fd, step.hostName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !sameDirectory(named, step.device, step.inode);
      adopt(parent.key, fd);
      parent.held = true;
      ++walkHeld_;
    } else {
      // Moved elsewhere: its parent now is another directory. The one the
      // walk came from is reached by its path, where that still leads to it.
      if (fd >= 0) close(fd);
      changed = true;
      reachByPath(pathAbove(path), parent);
    }
  }
  forget(path);
  if (changed) throw Failure{kFailurePathNotFound, location};
}

HeldDirectory* HeldDirectories::held(std::string_view path) {
  auto found = directories_.find(directoryKeyOf(path));
  return found == directories_.end() ? nullptr : &found->second;
}

void HeldDirectories::release(std::string_view path) {
  HeldDirectory* directory = held(path);
  if (directory == nullptr) return;
  // The descriptor stays open for the subdirectories; the lock must not,
  // nor a list begun ahead that its turn did not take.
  dropBegunListing(directory->begun, directory->fd);
  if (directory->locked) flock(directory->fd, LOCK_UN);
  directory->locked = false;
  directory->view.reset();
  directory->setAside.clear();
  directory->unfinished.clear();
}

void HeldDirectories::forget(std::string_view path) { closeHeld(directoryKeyOf(path)); }

}  // namespace klangix
