#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/cp437.h"
#include "platform/directory_view.h"
#include "platform/dos_name.h"
#include "platform/dos_path.h"
#include "platform/errno_failure.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/view_search.h"

namespace klangix {
namespace {

struct OpenFile {
  int fd = -1;
  std::uint64_t position = 0;
};

// Handles are indexes into this table; at most a few files are open at once.
std::vector<OpenFile> openFiles;

// Views are built once per host directory and reused by every later search
// and open there; a deletion drops the view, a creation adds its entry.
std::unordered_map<std::string, std::shared_ptr<DirectoryView>> viewsByHostPath;
std::unordered_map<std::string, std::string> hostPathByDosDirectory;

// The directory of the last path located, by its DOS spelling: the probe
// opens thousands of names in one directory, and each then costs one lookup.
struct LastDirectory {
  std::string dosText;
  std::string hostPath;
  std::shared_ptr<DirectoryView> view;
};
LastDirectory lastDirectory;

// Directories that files are opened in, held open so that each open walks
// one name instead of the whole path.
std::unordered_map<std::string, int> directoryFds;

ViewSearch search;

[[noreturn]] void fail(int failureNumber, int location) { throw Failure{failureNumber, location}; }

[[noreturn]] void failWithErrno(int error, int location,
                                ErrnoSubject subject = ErrnoSubject::kNamedFile) {
  fail(failureNumberForErrno(error, subject), location);
}

std::string joinHostPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kNormalFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

HostEntry describeEntry(int directoryFd, const dirent& found) {
  // A leading dot is how this system hides a file.
  HostEntry entry{found.d_name, EntryKind::kOther, false, found.d_name[0] == '.', {}};
  unsigned char type = found.d_type;
  if (type == DT_UNKNOWN) {
    struct stat info;
    if (fstatat(directoryFd, found.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return entry;
    if (S_ISLNK(info.st_mode)) {
      type = DT_LNK;
    } else {
      entry.kind = kindOfMode(info.st_mode);
      return entry;
    }
  }
  if (type == DT_LNK) {
    entry.isLink = true;
    struct stat target;
    // A dangling link stays kOther.
    if (fstatat(directoryFd, found.d_name, &target, 0) == 0) entry.kind = kindOfMode(target.st_mode);
    return entry;
  }
  if (type == DT_REG) entry.kind = EntryKind::kNormalFile;
  if (type == DT_DIR) entry.kind = EntryKind::kDirectory;
  return entry;
}

// The view of a host directory; nullptr with *error set when it cannot be read.
std::shared_ptr<DirectoryView> viewOf(const std::string& hostPath, int* error) {
  auto cached = viewsByHostPath.find(hostPath);
  if (cached != viewsByHostPath.end()) return cached->second;
  DIR* directory = opendir(hostPath.c_str());
  if (directory == nullptr) {
    *error = errno;
    return nullptr;
  }
  std::vector<HostEntry> entries;
  int directoryFd = dirfd(directory);
  // The directory's size in bytes is a fair upper bound of its entries
  // times 16: one allocation instead of a growing copy.
  struct stat info;
  if (fstat(directoryFd, &info) == 0 && info.st_size > 0) {
    entries.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) / 16, 1u << 22));
  }
  // A read error part way simply ends the listing: what was read is the view.
  while (const dirent* found = readdir(directory)) {
    std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(describeEntry(directoryFd, *found));
  }
  closedir(directory);
  auto view = std::make_shared<DirectoryView>(buildDirectoryView(std::move(entries)));
  viewsByHostPath.emplace(hostPath, view);
  return view;
}

struct ResolvedDirectory {
  std::string hostPath;
  int failureNumber = 0;  // 0 when resolved
};

std::string dosDirectoryKey(const DosPath& path) {
  std::string key = path.fromRoot ? "\\" : "";
  for (const std::string& component : path.directories) key += toUpperCp437(component) + "\\";
  return key;
}

ResolvedDirectory resolveDirectory(const DosPath& path) {
  if (!isHostDrive(path)) return {{}, kFailureNoSuchDrive};
  std::string key = dosDirectoryKey(path);
  auto cached = hostPathByDosDirectory.find(key);
  if (cached != hostPathByDosDirectory.end()) return {cached->second, 0};
  std::string host = path.fromRoot ? "/" : ".";
  for (const std::string& component : path.directories) {
    if (component == "." || component == "..") {
      host = joinHostPath(host, component);
      continue;
    }
    int error = 0;
    std::shared_ptr<DirectoryView> view = viewOf(host, &error);
    if (!view) return {{}, failureNumberForErrno(error, ErrnoSubject::kDirectoryOnPath)};
    const ViewEntry* entry = lookUpEntry(*view, component);
    if (entry == nullptr || entry->kind != EntryKind::kDirectory) return {{}, kFailurePathNotFound};
    host = joinHostPath(host, entry->hostName);
  }
  hostPathByDosDirectory.emplace(key, host);
  return {host, 0};
}

// The directory of `path`, its view and the entry its last part names
// (nullptr when none does). Throws when the directory cannot be reached.
struct Located {
  std::string directoryHostPath;
  std::shared_ptr<DirectoryView> view;
  const ViewEntry* entry = nullptr;
  std::string last;
};

// Where the directory part of a DOS path ends: after the last separator, or
// after the drive when there is none.
std::size_t directoryPartLength(std::string_view path) {
  std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) return separator + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

Located locate(std::string_view path, int location) {
  Located located;
  std::size_t cut = directoryPartLength(path);
  std::string_view directoryText = path.substr(0, cut);
  located.last = path.substr(cut);
  if (!lastDirectory.view || lastDirectory.dosText != directoryText) {
    ResolvedDirectory directory = resolveDirectory(splitDosPath(path));
    if (directory.failureNumber != 0) fail(directory.failureNumber, location);
    int error = 0;
    std::shared_ptr<DirectoryView> view = viewOf(directory.hostPath, &error);
    if (!view) failWithErrno(error, location, ErrnoSubject::kDirectoryOnPath);
    lastDirectory = LastDirectory{std::string(directoryText), std::move(directory.hostPath), std::move(view)};
  }
  located.directoryHostPath = lastDirectory.hostPath;
  located.view = lastDirectory.view;
  located.entry = lookUpEntry(*located.view, located.last);
  return located;
}

// open() of a name in a located directory.
int openInDirectory(const Located& located, const std::string& hostName, int flags, mode_t mode = 0) {
  auto held = directoryFds.find(located.directoryHostPath);
  if (held == directoryFds.end()) {
    int fd = open(located.directoryHostPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return open(joinHostPath(located.directoryHostPath, hostName).c_str(), flags, mode);
    held = directoryFds.emplace(located.directoryHostPath, fd).first;
  }
  return openat(held->second, hostName.c_str(), flags, mode);
}

void dropDirectory(const std::string& hostPath) {
  viewsByHostPath.erase(hostPath);
  if (lastDirectory.hostPath == hostPath) lastDirectory = LastDirectory{};
}

FileHandle registerFile(int fd) {
  for (std::size_t i = 0; i < openFiles.size(); ++i) {
    if (openFiles[i].fd < 0) {
      openFiles[i] = OpenFile{fd, 0};
      return static_cast<FileHandle>(i);
    }
  }
  openFiles.push_back(OpenFile{fd, 0});
  return static_cast<FileHandle>(openFiles.size() - 1);
}

OpenFile& fileOf(FileHandle file) { return openFiles.at(static_cast<std::size_t>(file)); }

}  // namespace

std::optional<std::string> findFirst(std::string_view pattern) {
  search = ViewSearch{};
  DosPath path = splitDosPath(pattern);
  std::optional<CompiledMask> mask = compileMask(path.last);
  if (!mask) return std::nullopt;
  ResolvedDirectory directory = resolveDirectory(path);
  if (directory.failureNumber != 0) return std::nullopt;
  int error = 0;
  std::shared_ptr<DirectoryView> view = viewOf(directory.hostPath, &error);
  if (!view) return std::nullopt;
  search = startViewSearch(std::move(view), *mask);
  return nextViewMatch(search);
}

std::optional<std::string> findNext() { return nextViewMatch(search); }

void setAttributes(std::string_view path, int attributes, int location) {
  Located located = locate(path, location);
  if (located.entry == nullptr) fail(kFailureFileNotFound, location);
  if (located.entry->isLink) fail(kFailureAccessDenied, location);
  std::string host = joinHostPath(located.directoryHostPath, located.entry->hostName);
  struct stat info;
  if (lstat(host.c_str(), &info) != 0) failWithErrno(errno, location);
  if (S_ISLNK(info.st_mode)) fail(kFailureAccessDenied, location);
  mode_t mode = info.st_mode & 07777;
  constexpr int kReadOnly = 0x01;
  mode_t wanted = (attributes & kReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (wanted != mode && chmod(host.c_str(), wanted) != 0) failWithErrno(errno, location);
}

void deleteFile(std::string_view path, int location) {
  Located located = locate(path, location);
  if (located.entry == nullptr) fail(kFailureFileNotFound, location);
  if (located.entry->kind == EntryKind::kDirectory && !located.entry->isLink) {
    fail(kFailureAccessDenied, location);
  }
  std::string host = joinHostPath(located.directoryHostPath, located.entry->hostName);
  dropDirectory(located.directoryHostPath);
  if (unlink(host.c_str()) != 0) failWithErrno(errno, location);
}

std::optional<FileHandle> openForReading(std::string_view path, int location) {
  Located located = locate(path, location);
  const ViewEntry* entry = located.entry;
  if (entry == nullptr || entry->kind != EntryKind::kNormalFile) return std::nullopt;
  // O_NONBLOCK: a FIFO put in the file's place must not stall the run; it
  // is recognised below and never read. O_NOFOLLOW: a plain file that turned
  // into a link since the directory was read no longer is the file listed.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (entry->isLink ? 0 : O_NOFOLLOW);
  int fd = openInDirectory(located, entry->hostName, flags);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return std::nullopt;
    failWithErrno(errno, location);
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  return registerFile(fd);
}

void setPosition(FileHandle file, std::uint64_t offset) { fileOf(file).position = offset; }

std::string readBytes(FileHandle file, std::size_t count, int location) {
  OpenFile& open = fileOf(file);
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    if (open.position > static_cast<std::uint64_t>(INT64_MAX)) break;
    ssize_t n = pread(open.fd, bytes.data() + got, count - got, static_cast<off_t>(open.position));
    if (n < 0) {
      if (errno == EINTR) continue;
      failWithErrno(errno, location);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    open.position += static_cast<std::uint64_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::uint8_t readByteAt(FileHandle file, std::uint64_t offset, int location) {
  OpenFile& open = fileOf(file);
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = pread(open.fd, &byte, 1, static_cast<off_t>(offset));
    if (n >= 0) return n == 1 ? byte : 0;
    if (errno != EINTR) failWithErrno(errno, location);
  }
}

void closeFile(FileHandle file, int location) {
  OpenFile& open = fileOf(file);
  int fd = open.fd;
  open = OpenFile{};
  // After EINTR the descriptor is gone on Linux; only real errors count.
  if (close(fd) != 0 && errno != EINTR) failWithErrno(errno, location);
}

FileHandle createForWriting(std::string_view path, int location) {
  Located located = locate(path, location);
  if (located.entry != nullptr) {
    const ViewEntry& entry = *located.entry;
    if (entry.isLink || entry.kind != EntryKind::kNormalFile) fail(kFailureAccessDenied, location);
    int fd = openInDirectory(located, entry.hostName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) failWithErrno(errno, location);
    struct stat info;
    // Cut only once it is known to be a plain file.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      fail(kFailureAccessDenied, location);
    }
    if (ftruncate(fd, 0) != 0) {
      int error = errno;
      close(fd);
      failWithErrno(error, location);
    }
    return registerFile(fd);
  }
  std::string name = toUpperCp437(located.last);
  if (!isValidDosName(name)) fail(kFailurePathNotFound, location);
  std::string hostName = cp437ToUtf8(name);
  int fd = openInDirectory(located, hostName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Something took the name since the directory was read: do not touch it.
    if (errno == EEXIST) fail(kFailureAccessDenied, location);
    failWithErrno(errno, location);
  }
  addViewEntry(*located.view, HostEntry{hostName, EntryKind::kNormalFile, false, false, {}}, name);
  return registerFile(fd);
}

void writeBytes(FileHandle file, std::string_view bytes, int location) {
  OpenFile& open = fileOf(file);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(open.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failWithErrno(errno, location);
    }
    if (n == 0) fail(kFailureDiskFull, location);
    done += static_cast<std::size_t>(n);
  }
}

void forgetDirectoryViews() {
  search = ViewSearch{};
  viewsByHostPath.clear();
  hostPathByDosDirectory.clear();
  lastDirectory = LastDirectory{};
  for (const auto& [path, fd] : directoryFds) close(fd);
  directoryFds.clear();
}

void closeAllFiles() {
  for (OpenFile& open : openFiles) {
    if (open.fd >= 0) close(open.fd);
    open = OpenFile{};
  }
}

}  // namespace klangix
