#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos/cp437.h"
#include "dos/directory_view.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "platform/posix/errno_failure.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/link_walk.h"
#include "platform/posix/user_database.h"
#include "base/failure.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/host_file.h"
#include "dos/view_search.h"

// Every name in an area is reached through a descriptor of its directory,
// and every change acts on what was checked: the names there belong to
// whoever uploads, and may be swapped for a link at any moment.
namespace klangix {
namespace {

// A directory reached once and held open: later searches, opens, the
// deletion and the creation of the list all act relative to it, so none of
// them walks a path again.
struct HeldDirectory {
  int fd = -1;  // O_RDONLY: it can be read again and locked
  std::shared_ptr<DirectoryView> view;  // built on first need
  bool locked = false;
};

struct FileSystemState {
  // By the upper-case DOS spelling of the directory, drive left out.
  std::unordered_map<std::string, HeldDirectory> directories;
  // The directory text of the last path located: the probe opens thousands
  // of names in one directory, and each then costs no lookup at all.
  std::string lastDirectoryText;
  HeldDirectory* lastDirectory = nullptr;
  ViewSearch search;
  int parallelism = 1;  // threads that may look at entries at once
  // Read for the command line only; forgotten once it is read.
  std::map<std::pair<dev_t, ino_t>, struct SpellingView> spellingViews;
};

FileSystemState state;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

[[noreturn]] void fail(int failureNumber, int location) { throw Failure{failureNumber, location}; }

[[noreturn]] void failWithErrno(int error, int location,
                                ErrnoSubject subject = ErrnoSubject::kNamedFile) {
  fail(failureNumberForErrno(error, subject), location);
}

// A descriptor that is closed however its scope is left; memory may run
// out between an open and its close.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

int openRetrying(int directoryFd, const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = openat(directoryFd, name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kNormalFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

// What an entry is when the listing did not say (many network file systems
// do not), and where a link leads. Only fstatat(): any thread may call it.
void describeEntry(int directoryFd, ViewEntry& entry, unsigned char type) {
  const char* name = entry.hostName.c_str();
  if (type == DT_UNKNOWN) {
    struct stat info;
    if (fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISLNK(info.st_mode)) {
      entry.kind = kindOfMode(info.st_mode);
      return;
    }
  }
  entry.isLink = true;
  struct stat target;
  // A dangling link stays kOther.
  if (fstatat(directoryFd, name, &target, 0) == 0) entry.kind = kindOfMode(target.st_mode);
}

struct PendingEntry {
  std::size_t index;
  unsigned char type;  // DT_UNKNOWN or DT_LNK
};

// The entries that need a look of their own, on as many threads as the run
// reads files at once: on a share each look waits for the server.
void describePending(int directoryFd, std::vector<ViewEntry>& entries, const std::vector<PendingEntry>& pending) {
  constexpr std::size_t kPerThread = 32;
  std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(state.parallelism), pending.size() / kPerThread);
  auto describeEvery = [&](std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < pending.size(); i += step) {
      describeEntry(directoryFd, entries[pending[i].index], pending[i].type);
    }
  };
  if (threads <= 1) {
    describeEvery(0, 1);
    return;
  }
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back([&, t] {
        keepSignalsFromThisThread();
        describeEvery(t, threads);
      });
    } catch (const std::system_error&) {
      // Fewer threads: this one takes the shares of those that did not start.
      for (std::size_t rest = t; rest < threads; ++rest) describeEvery(rest, threads);
      break;
    }
  }
  describeEvery(0, threads);
  for (std::thread& helper : helpers) helper.join();
}

// The view of the directory behind `directoryFd`, read whole; nullptr with
// *error set when it cannot be read to its end.
std::shared_ptr<DirectoryView> readView(int directoryFd, int* error) {
  // A descriptor of its own, so that reading starts at the first entry
  // whatever was read through `directoryFd` before.
  Descriptor readFd(openRetrying(directoryFd, ".", kDirectoryFlags));
  if (readFd.get() < 0) {
    *error = errno;
    return nullptr;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> directory(fdopendir(readFd.get()), closedir);
  if (!directory) {
    *error = errno;
    return nullptr;
  }
  int fd = readFd.release();  // closed with the directory now
  DirectoryViewBuilder builder;
  // The directory's size in bytes is a fair upper bound of its entries
  // times 16: one allocation instead of a growing copy.
  struct stat info;
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    builder.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) / 16, 1u << 22));
  }
  std::vector<PendingEntry> pending;
  for (;;) {
    errno = 0;
    const dirent* found = readdir(directory.get());
    if (found == nullptr) break;
    std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    // A leading dot is how this system hides a file.
    HostEntry entry{std::string(name), EntryKind::kOther, false, name[0] == '.', {}};
    unsigned char type = found->d_type;
    if (type == DT_REG) entry.kind = EntryKind::kNormalFile;
    if (type == DT_DIR) entry.kind = EntryKind::kDirectory;
    if (type == DT_UNKNOWN || type == DT_LNK) pending.push_back(PendingEntry{builder.entries().size(), type});
    builder.add(std::move(entry));
  }
  // Part of a directory is no view of it: the names and their aliases
  // would be wrong.
  int readError = errno;
  if (readError == 0) describePending(fd, builder.entries(), pending);
  directory.reset();
  if (readError != 0) {
    *error = readError;
    return nullptr;
  }
  return std::make_shared<DirectoryView>(std::move(builder).build());
}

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
  std::shared_ptr<DirectoryView> view = readView(fd, &error);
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
  return openRetrying(fd, entry->hostName.c_str(), kDirectoryFlags);
}

// The directory a DOS path names, reached one component at a time relative
// to the one before, so that no depth is too deep for the host.
HeldDirectory& resolveDirectory(const DosPath& path, int location) {
  if (!isHostDrive(path)) fail(kFailureNoSuchDrive, location);
  std::string key = dosDirectoryKey(path);
  auto held = state.directories.find(key);
  if (held != state.directories.end()) return held->second;
  Descriptor fd(openRetrying(AT_FDCWD, path.fromRoot ? "/" : ".", kDirectoryFlags));
  if (fd.get() < 0) failWithErrno(errno, location, ErrnoSubject::kDirectoryOnPath);
  for (const std::string& component : path.directories) {
    if (component == ".") continue;
    int next = openComponent(fd.get(), component);
    if (next < 0) failWithErrno(errno, location, ErrnoSubject::kDirectoryOnPath);
    fd.reset(next);
  }
  HeldDirectory& directory =
      state.directories.emplace(std::move(key), HeldDirectory{fd.get(), nullptr, false}).first->second;
  fd.release();
  return directory;
}

DirectoryView& viewOf(HeldDirectory& directory, int location) {
  if (!directory.view) {
    int error = 0;
    directory.view = readView(directory.fd, &error);
    if (!directory.view) failWithErrno(error, location, ErrnoSubject::kDirectoryOnPath);
  }
  return *directory.view;
}


// The directory of `path`, and the entry its last part names (nullptr when
// none does). Throws when the directory cannot be reached or read.
struct Located {
  HeldDirectory* directory;
  const ViewEntry* entry;
  std::string_view last;
};

Located locate(std::string_view path, int location) {
  std::size_t cut = directoryPartLength(path);
  std::string_view directoryText = path.substr(0, cut);
  if (state.lastDirectory == nullptr || state.lastDirectoryText != directoryText) {
    HeldDirectory& directory = resolveDirectory(splitDosPath(path), location);
    state.lastDirectoryText = std::string(directoryText);
    state.lastDirectory = &directory;
  }
  std::string_view last = path.substr(cut);
  return Located{state.lastDirectory, lookUpEntry(viewOf(*state.lastDirectory, location), last), last};
}

// The /proc name of a descriptor, formed without allocating.
struct ProcPath {
  explicit ProcPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
  char text[32];
};

}  // namespace

std::optional<std::string> findFirst(std::string_view pattern, int location) {
  state.search = ViewSearch{};
  DosPath path = splitDosPath(pattern);
  HeldDirectory& directory = resolveDirectory(path, location);
  viewOf(directory, location);
  std::optional<CompiledMask> mask = compileMask(path.last);
  if (!mask) return std::nullopt;
  state.search = startViewSearch(directory.view, *mask);
  return nextViewMatch(state.search);
}

std::optional<std::string> findNext() { return nextViewMatch(state.search); }

void lockDirectory(std::string_view directory, int location) {
  HeldDirectory* held = nullptr;
  try {
    held = &resolveDirectory(splitDosPath(directory), location);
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

void setAttributes(std::string_view path, int attributes, int location) {
  Located located = locate(path, location);
  if (located.entry == nullptr) fail(kFailureFileNotFound, location);
  if (located.entry->isLink) fail(kFailureAccessDenied, location);
  // O_PATH | O_NOFOLLOW holds whatever the name is now, a link included,
  // without opening it; the mode is changed on exactly that.
  int fd = openRetrying(located.directory->fd, located.entry->hostName.c_str(),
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

void deleteFile(std::string_view path, int location) {
  Located located = locate(path, location);
  if (located.entry == nullptr) fail(kFailureFileNotFound, location);
  if (located.entry->kind == EntryKind::kDirectory && !located.entry->isLink) {
    fail(kFailureAccessDenied, location);
  }
  std::string hostName = located.entry->hostName;
  located.directory->view.reset();
  // unlinkat() removes the name itself, never what a link points at.
  if (unlinkat(located.directory->fd, hostName.c_str(), 0) != 0) failWithErrno(errno, location);
}

namespace {

// The descriptor of a plain file of the directory, or -1 when the name is
// to be passed over; throws for a real failure. Uses nothing shared, so any
// thread may call it.
int openPlainFile(int directoryFd, const ViewEntry* entry, int location) {
  if (entry == nullptr || entry->kind != EntryKind::kNormalFile) return -1;
  // O_NONBLOCK: a FIFO put in the file's place must not stall the run; it
  // is recognised below and never read. O_NOFOLLOW: a plain file that turned
  // into a link since the directory was read no longer is the file listed.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const char* name = entry->hostName.c_str();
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

struct ProbeDirectory {
  int fd;  // held for the whole run
  std::shared_ptr<const DirectoryView> view;  // no longer changed while probes run
};

std::shared_ptr<const ProbeDirectory> probeDirectory(std::string_view directory, int location) {
  HeldDirectory& held = resolveDirectory(splitDosPath(directory), location);
  viewOf(held, location);
  return std::make_shared<const ProbeDirectory>(ProbeDirectory{held.fd, held.view});
}

std::optional<ModuleFile> openModule(const ProbeDirectory& directory, std::string_view name, int location) {
  int fd = openPlainFile(directory.fd, lookUpEntry(*directory.view, name), location);
  if (fd < 0) return std::nullopt;
  return ModuleFile(fd);
}

FileHandle createForWriting(std::string_view path, int location, int takenLocation) {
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
    if (errno == EEXIST) fail(kFailureWriteProtected, takenLocation);
    failWithErrno(errno, location);
  }
  if (located.directory->view) {
    addViewEntry(*located.directory->view, HostEntry{hostName, EntryKind::kNormalFile, false, false, {}}, name);
  }
  return adoptFile(fd);
}

void setParallelism(int threads) { state.parallelism = std::max(threads, 1); }

void forgetDirectoryViews() {
  state.search = ViewSearch{};
  for (auto& [key, directory] : state.directories) close(directory.fd);
  state.directories.clear();
  state.lastDirectory = nullptr;
  state.lastDirectoryText.clear();
}

namespace host {

std::size_t readAt(NativeFile file, char* into, std::size_t count, std::uint64_t offset, int location) {
  for (;;) {
    ssize_t n = pread(static_cast<int>(file), into, count, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) failWithErrno(errno, location);
  }
}

std::size_t writeSome(NativeFile file, std::string_view bytes, int location) {
  for (;;) {
    ssize_t n = write(static_cast<int>(file), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) failWithErrno(errno, location);
  }
}

void close(NativeFile file, int location) {
  // After EINTR the descriptor is gone on Linux; only real errors count.
  if (::close(static_cast<int>(file)) != 0 && errno != EINTR) failWithErrno(errno, location);
}

void closeQuietly(NativeFile file) { ::close(static_cast<int>(file)); }

}  // namespace host

namespace {

// The views the command line is read against, by directory, each read and
// indexed once however many arguments name entries there.
struct SpellingView {
  std::shared_ptr<DirectoryView> view;
  ViewIndex index;
};

const SpellingView* spellingViewOf(int directoryFd) {
  struct stat info;
  if (fstat(directoryFd, &info) != 0) return nullptr;
  auto key = std::make_pair(info.st_dev, info.st_ino);
  auto cached = state.spellingViews.find(key);
  if (cached != state.spellingViews.end()) return &cached->second;
  int error = 0;
  std::shared_ptr<DirectoryView> view = readView(directoryFd, &error);
  if (!view) return nullptr;
  ViewIndex index = indexView(*view);
  return &state.spellingViews.emplace(key, SpellingView{std::move(view), std::move(index)}).first->second;
}

bool isSeparatorByte(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string spellExactly(std::string_view typed) {
  std::size_t drive = drivePrefixLength(typed);
  if (drive != 0 && !isHostDrive(splitDosPath(typed.substr(0, drive)))) return std::string(typed);
  std::string_view rest = typed.substr(drive);
  std::string spelled(typed.substr(0, typed.size() - rest.size()));
  bool fromRoot = !rest.empty() && isSeparatorByte(rest[0]);
  Descriptor fd(openRetrying(AT_FDCWD, fromRoot ? "/" : ".", kDirectoryFlags));
  while (fd.get() >= 0 && !rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && isSeparatorByte(rest[end])) ++end;
    spelled += rest.substr(0, end);
    rest.remove_prefix(end);
    end = 0;
    while (end < rest.size() && !isSeparatorByte(rest[end])) ++end;
    std::string component(rest.substr(0, end));
    if (component.empty()) break;
    bool isLast = end == rest.size();
    struct stat info;
    // Only a name that exists exactly as typed can have a twin that the
    // DOS reading would take instead; most never need a directory read.
    if (component != "." && component != "..") {
      if (fstatat(fd.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) break;
      const SpellingView* directory = spellingViewOf(fd.get());
      if (directory == nullptr) break;
      std::optional<std::string> dosText = utf8ToCp437Replacing(component, '?');
      const ViewEntry* reached = dosText ? lookUpEntry(*directory->view, directory->index, *dosText) : nullptr;
      const ViewEntry* exact = nullptr;
      if (reached == nullptr || reached->hostName != component) {
        // Rare: a twin or a name the reading cannot reach.
        for (const ViewEntry& entry : directory->view->entries) {
          if (entry.hostName == component) exact = &entry;
        }
      }
      if (exact != nullptr && dosText) {
        spelled += cp437ToUtf8(exact->dosName);
      } else {
        spelled += component;
      }
    } else {
      spelled += component;
    }
    rest.remove_prefix(end);
    if (isLast) break;
    fd.reset(openRetrying(fd.get(), component.c_str(), kDirectoryFlags));
  }
  spelled += rest;
  return spelled;
}

bool namesDirectory(std::string_view typed) {
  std::optional<std::string> converted = utf8ToCp437Replacing(typed, '?');
  DosPath path = splitDosPath((converted ? std::move(*converted) : std::string(typed)) + "\\");
  if (!isHostDrive(path)) return false;
  Descriptor fd(openRetrying(AT_FDCWD, path.fromRoot ? "/" : ".", kDirectoryFlags));
  for (const std::string& component : path.directories) {
    if (fd.get() < 0) return false;
    if (component == ".") continue;
    if (component == "..") {
      fd.reset(openRetrying(fd.get(), "..", kDirectoryFlags));
      continue;
    }
    const SpellingView* directory = spellingViewOf(fd.get());
    if (directory == nullptr) return false;
    const ViewEntry* entry = lookUpEntry(*directory->view, directory->index, component);
    if (entry == nullptr || entry->kind != EntryKind::kDirectory) return false;
    fd.reset(openRetrying(fd.get(), entry->hostName.c_str(), kDirectoryFlags));
  }
  return fd.get() >= 0;
}

void forgetSpellingViews() { state.spellingViews.clear(); }

}  // namespace klangix
