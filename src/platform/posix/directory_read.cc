#include "platform/posix/directory_read.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <map>
#include <memory>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos_name.h"
#include "ahead/ahead.h"
#include "platform/file_system.h"
#include "platform/host_thread.h"
#include "platform/posix/descriptor.h"
#include "platform/unfinished_listing.h"

namespace klangix {
namespace {

EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kNormalFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

struct Description {
  EntryKind kind = EntryKind::kOther;
  bool isLink = false;
};

// What an entry is when the listing did not say (many network file systems
// do not), and where a link leads. Only fstatat(): any thread may call it.
Description describeEntry(int directoryFd, const char* name, unsigned char type) {
  Description description;
  if (type == DT_UNKNOWN) {
    struct stat info;
    if (fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return description;
    if (!S_ISLNK(info.st_mode)) {
      description.kind = kindOfMode(info.st_mode);
      return description;
    }
  }
  description.isLink = true;
  struct stat target;
  // A dangling link stays kOther.
  if (fstatat(directoryFd, name, &target, 0) == 0) description.kind = kindOfMode(target.st_mode);
  return description;
}

// The look at an entry that an early read may follow: the name itself is
// held (O_PATH opens no device, no FIFO, nothing behind a link) and asked
// what it is; a plain file is then opened for reading through what is held,
// so that a share is asked for the name once. -1 in *readable where there
// is nothing to read, or the file would not open: the list's own probe then
// meets whatever it is in its place; else its size in *size.
Description describeByOpening(int directoryFd, const char* name, int* readable, std::uint64_t* size) {
  *readable = -1;
  int held = openRetrying(directoryFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) {
    // Out of descriptors, say: the look a stat gives.
    if (errno != ENOENT) return describeEntry(directoryFd, name, DT_UNKNOWN);
    return {};
  }
  struct stat info;
  if (fstat(held, &info) != 0) {
    close(held);
    return describeEntry(directoryFd, name, DT_UNKNOWN);
  }
  if (S_ISLNK(info.st_mode)) {
    close(held);
    return describeEntry(directoryFd, name, DT_LNK);
  }
  if (S_ISREG(info.st_mode)) {
    *size = static_cast<std::uint64_t>(info.st_size);
    *readable = openRetrying(AT_FDCWD, ProcPath(held).text, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (*readable >= 0) posix_fadvise(*readable, 0, 0, POSIX_FADV_RANDOM);
  }
  close(held);
  return Description{kindOfMode(info.st_mode), false};
}

struct PendingEntry {
  std::uint32_t index;
  unsigned char type;  // DT_UNKNOWN or DT_LNK
  bool readEarly = false;
};

// Marks the pending entries whose look may be an early read: plain names
// the mask matches, the first `most` of them, unless the directory holds
// the name the run asks about first.
void planEarlyReads(const DirectoryView& view, std::vector<PendingEntry>& pending, const EarlyReads* early) {
  if (early == nullptr || pending.empty()) return;
  if (!early->unlessPresent.empty() && findByDosName(view, early->unlessPresent) != nullptr) return;
  std::optional<CompiledMask> mask = compileMask(early->mask);
  if (!mask) return;
  std::size_t planned = 0;
  for (PendingEntry& entry : pending) {
    if (planned == early->most) break;
    const ViewEntry& viewEntry = view.entries()[entry.index];
    if (entry.type != DT_UNKNOWN || viewEntry.hidden || !entryMayMatch(view, viewEntry, *mask)) continue;
    if (!maskMatches(*mask, view.dosName(viewEntry))) continue;
    entry.readEarly = true;
    ++planned;
  }
}

// Below this many entries per thread another thread costs more to start
// than it saves where the looks are answered from the cache.
constexpr std::size_t kPerThread = 32;
// Far enough ahead that a look that waits long holds none of the others
// up, with a place of its own for each.
constexpr std::size_t kLooksAhead = 4096;

// The entries that need a look of their own, on as many threads as the
// looks wait for, up to `threads` (ahead.h, advisory: a look no worker
// made, the run's own thread makes): on a share each look waits for the
// server. Every look is judged: this runs only where the listing does not
// type its entries, and there a look costs far more than judging it.
void describePending(int directoryFd, DirectoryView& view, const std::vector<PendingEntry>& pending, int threads,
                     const EarlyReads* early) {
  if (pending.empty()) return;  // a listing that types its entries: no thread, no judging
  auto lookAt = [&](const PendingEntry& entry) {
    const char* name = view.hostCName(view.entries()[entry.index]);
    if (!entry.readEarly) {
      Description description = describeEntry(directoryFd, name, entry.type);
      view.describe(EntryIndex{entry.index}, description.kind, description.isLink);
      return;
    }
    int readable = -1;
    std::uint64_t size = 0;
    Description description = describeByOpening(directoryFd, name, &readable, &size);
    view.describe(EntryIndex{entry.index}, description.kind, description.isLink);
    if (readable >= 0) early->read(view.dosName(view.entries()[entry.index]), ModuleFile(readable, size));
  };
  int startingDepth = static_cast<int>(std::min<std::size_t>(pending.size() / kPerThread, 1u << 16));
  doEachAhead(pending.size(), threads, startingDepth, kLooksAhead,
              [&](std::size_t i) { lookAt(pending[i]); });
}

}  // namespace

// The reads of a large directory on a thread of their own, a few buffers
// ahead of the thread that takes the entries out of them: the kernel's
// work for each read (most of the time of a directory of half a million
// entries) then goes on while the names are taken in.
class ListingReads {
 public:
  static constexpr std::size_t kBufferSize = 32768;
  static constexpr std::size_t kBuffers = 4;

  // Left unfilled: each read writes what it gives. The others only for
  // reads ahead.
  ListingReads() { buffers_[0].reset(new std::uint64_t[kBufferSize / sizeof(std::uint64_t)]); }
  char* buffer(std::size_t n) { return reinterpret_cast<char*>(buffers_[n % kBuffers].get()); }

  // A read by the taking thread itself, into the first buffer: the bytes
  // read, 0 at the end, -1 on a failure (errno).
  long readHere(int fd) { return readInto(fd, buffer(0)); }

  // Goes on reading on a thread of its own after a first read of `got`
  // bytes; false where no thread could be started.
  bool readOnAhead(int fd, long got) {
    for (std::size_t n = 1; n < kBuffers; ++n) buffers_[n].reset(new std::uint64_t[kBufferSize / sizeof(std::uint64_t)]);
    got_[0] = got;
    written_ = 1;
    std::optional<host::Thread> thread = host::startThread([this, fd] { readAhead(fd); });
    if (!thread) return false;
    thread_ = *thread;
    return true;
  }

  // The next buffer read, in order, and its size; none once all are taken.
  std::optional<std::pair<const char*, long>> next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taking_) {
      ++taken_;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return taken_ < written_ || ended_; });
    taking_ = taken_ < written_;
    if (!taking_) return std::nullopt;
    return std::make_pair(buffer(taken_), got_[taken_ % kBuffers]);
  }

  // After the last buffer, or when the taking failed: waits for the reads
  // to end; what failed them (0: none).
  int finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      changed_.notify_all();
    }
    if (thread_) host::joinThread(*thread_);
    thread_.reset();
    return error_;
  }
  ~ListingReads() { finish(); }

 private:
  static long readInto(int fd, char* into) {
    long got;
    while ((got = syscall(SYS_getdents64, fd, into, kBufferSize)) < 0 && errno == EINTR) {
    }
    return got;
  }

  void readAhead(int fd) {
    for (;;) {
      std::size_t n;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return written_ - taken_ < kBuffers || stopped_; });
        if (stopped_) break;
        n = written_;
      }
      long got = readInto(fd, buffer(n));
      std::lock_guard<std::mutex> lock(mutex_);
      if (got <= 0) {
        if (got < 0) error_ = errno;
        break;
      }
      got_[n % kBuffers] = got;
      ++written_;
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::unique_ptr<std::uint64_t[]> buffers_[kBuffers];
  long got_[kBuffers] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t written_ = 0;  // buffers read so far
  std::size_t taken_ = 0;    // buffers the taking thread is done with
  bool taking_ = false;      // it holds buffer taken_
  bool ended_ = false;
  bool stopped_ = false;
  int error_ = 0;
  std::optional<host::Thread> thread_;
};

std::shared_ptr<DirectoryView> readView(int directoryFd, int threads, int* error, const EarlyReads* early,
                                        PassOver passOver) {
  Descriptor readFd(openRetrying(directoryFd, ".", kDirectoryFlags));
  if (readFd.get() < 0) {
    *error = errno;
    return nullptr;
  }
  const int fd = readFd.get();
  DirectoryViewBuilder builder;
  std::vector<PendingEntry> pending;
  auto take = [&](const char* buffer, long got) {
    for (long at = 0; at < got;) {
      const auto* found = reinterpret_cast<const dirent64*>(buffer + at);
      at += found->d_reclen;
      std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      if (name[0] == '.' && isUnfinishedListingName(name)) {
        if (passOver.unfinished) passOver.unfinished->emplace_back(name);
        continue;
      }
      if (!passOver.listing.empty() && name == passOver.listing) continue;
      unsigned char type = found->d_type;
      EntryKind kind = EntryKind::kOther;
      if (type == DT_REG) kind = EntryKind::kNormalFile;
      if (type == DT_DIR) kind = EntryKind::kDirectory;
      if (type == DT_UNKNOWN || type == DT_LNK) {
        pending.push_back(PendingEntry{static_cast<std::uint32_t>(builder.entries().size()), type});
      }
      // A leading dot is how this system hides a file.
      builder.add(name, kind, false, name[0] == '.');
    }
  };
  // getdents64 itself rather than readdir(): fdopendir() asks what the
  // descriptor is, which on a share is a request of its own.
  ListingReads reads;
  int readError = 0;
  long got = reads.readHere(fd);
  if (got < 0) readError = errno;
  // A directory of more than one read: its size in bytes is a fair upper
  // bound of its entries times 16, and of the bytes of their names, so one
  // allocation each instead of a growing copy, which would hold the old
  // and the new at once. A small one never asks, and is read on this
  // thread alone.
  if (got > static_cast<long>(ListingReads::kBufferSize / 2)) {
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
      auto size = static_cast<std::size_t>(info.st_size);
      builder.reserve(std::min<std::size_t>(size / 16, 1u << 22), std::min<std::size_t>(size, 1u << 26));
    }
    // The reads ahead only where the run may use more than one thread.
    if (threads > 1 && reads.readOnAhead(fd, got)) {
      try {
        while (std::optional<std::pair<const char*, long>> read = reads.next()) take(read->first, read->second);
      } catch (...) {
        reads.finish();
        throw;
      }
      readError = reads.finish();
      got = 0;
    }
  }
  while (got > 0) {
    take(reads.buffer(0), got);
    got = reads.readHere(fd);
    if (got < 0) readError = errno;
  }
  // Part of a directory is no view of it: the names and their aliases
  // would be wrong.
  if (readError != 0) {
    *error = readError;
    return nullptr;
  }
  // Named first: the names depend on no entry's kind, and an early read
  // needs the name its file is listed under.
  auto view = std::make_shared<DirectoryView>(std::move(builder).build());
  if (threads > 1 || (early != nullptr && early->alsoAlone)) planEarlyReads(*view, pending, early);
  describePending(fd, *view, pending, threads, early);
  return view;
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
