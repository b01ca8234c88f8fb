#include "platform/posix/directory_read.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/descriptor.h"
#include "platform/worker_pool.h"

namespace klangix {
namespace {

EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kNormalFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

// What an entry is when the listing did not say (many network file systems
// do not), and where a link leads. Only fstatat(): any thread may call it.
void describeEntry(int directoryFd, const char* name, ViewEntry& entry, unsigned char type) {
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

// The entries that need a look of their own, on up to `threads` threads:
// on a share each look waits for the server. Each thread takes the next
// entry nobody has taken, so those that did start do the work of any that
// could not.
void describePending(int directoryFd, DirectoryViewBuilder& builder, const std::vector<PendingEntry>& pending,
                     int threads) {
  constexpr std::size_t kPerThread = 32;
  std::size_t shares = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                              pending.size() / kPerThread);
  std::atomic<std::size_t> next{0};
  auto describeRest = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pending.size();) {
      ViewEntry& entry = builder.entries()[pending[i].index];
      describeEntry(directoryFd, builder.hostCName(entry), entry, pending[i].type);
    }
  };
  WorkerPool pool;
  if (shares > 1) pool.start(static_cast<int>(shares) - 1, describeRest);
  describeRest();
  pool.join();
}

}  // namespace

std::shared_ptr<DirectoryView> readView(int directoryFd, int threads, int* error) {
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
  if (readError == 0) describePending(fd, builder, pending, threads);
  directory.reset();
  if (readError != 0) {
    *error = readError;
    return nullptr;
  }
  return std::make_shared<DirectoryView>(std::move(builder).build());
}

namespace {

// A view stands for its directory as long as the directory's times say
// that no entry came or went since it was read.
struct ParentView {
  timespec modified;
  timespec changed;
  std::shared_ptr<const DirectoryView> view;
};

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::map<std::pair<dev_t, ino_t>, ParentView> parentViews;

}  // namespace

std::shared_ptr<const DirectoryView> parentView(int directoryFd, int* error) {
  struct stat info;
  if (fstat(directoryFd, &info) != 0) {
    *error = errno;
    return nullptr;
  }
  auto key = std::make_pair(info.st_dev, info.st_ino);
  auto held = parentViews.find(key);
  if (held != parentViews.end() && sameTime(held->second.modified, info.st_mtim) &&
      sameTime(held->second.changed, info.st_ctim)) {
    return held->second.view;
  }
  // One thread: the way to an area is read before any run begins.
  std::shared_ptr<const DirectoryView> view = readView(directoryFd, 1, error);
  if (view) parentViews.insert_or_assign(key, ParentView{info.st_mtim, info.st_ctim, view});
  return view;
}

void forgetParentViews() { parentViews.clear(); }

}  // namespace klangix
