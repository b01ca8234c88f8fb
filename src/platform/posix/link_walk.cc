#include "platform/posix/link_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/posix/descriptor.h"

// A link in an area is how an uploader would make the program read, and
// show to every caller of the list, a file that only the program's user
// may read. The kernel would follow a whole chain of links with the run's
// identity, so the chain is walked here one name at a time, each name
// looked up by everybody whose link led to it.
namespace klangix {
namespace {

// Not in <linux/magic.h>: the kernel keeps it in fs/configfs.
constexpr unsigned long kConfigfsMagic = 0x62656570;

// Their files show the kernel's state, the memory map and command line of
// the run itself among it: nothing for a list.
constexpr unsigned long kKernelFileSystems[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,      CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,
    TRACEFS_MAGIC,    SECURITYFS_MAGIC, kConfigfsMagic,     EFIVARFS_MAGIC,
};

bool onKernelFileSystem(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return true;  // what is not known to be safe is not
  // f_type is signed on some hosts; the magic numbers are 32-bit patterns.
  auto type = static_cast<unsigned long>(info.f_type) & 0xffffffffu;
  for (unsigned long magic : kKernelFileSystems) {
    if (type == magic) return true;
  }
  return false;
}

// 32-bit group ids where the plain call still takes 16-bit ones.
#ifdef SYS_setgroups32
constexpr long kSetGroups = SYS_setgroups32;
#else
constexpr long kSetGroups = SYS_setgroups;
#endif

// The file system identity of this thread, switched while it lives. The
// raw system call sets the groups of this thread only; the C library's
// setgroups() would change those of every thread.
class BorrowedIdentity {
 public:
  explicit BorrowedIdentity(const UserIdentity& who) {
    int count = getgroups(0, nullptr);
    if (count < 0) return;
    groups_.resize(static_cast<std::size_t>(count));
    if (getgroups(count, groups_.data()) != count) return;
    if (syscall(kSetGroups, who.groups.size(), who.groups.data()) != 0) return;
    groupsChanged_ = true;
    setfsgid(who.gid);
    setfsuid(who.uid);
    // setfsuid() and setfsgid() report the identity before the call; one
    // that may not be taken changes nothing and tells the one in force.
    active_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == who.uid &&
              static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == who.gid;
  }
  ~BorrowedIdentity() {
    setfsuid(geteuid());
    setfsgid(getegid());
    if (groupsChanged_) syscall(kSetGroups, groups_.size(), groups_.data());
  }
  BorrowedIdentity(const BorrowedIdentity&) = delete;
  BorrowedIdentity& operator=(const BorrowedIdentity&) = delete;
  bool active() const { return active_; }

 private:
  std::vector<gid_t> groups_;
  bool groupsChanged_ = false;
  bool active_ = false;
};

// Whose permission a step needs besides the run's own.
enum class Standing {
  kRun,       // the run's own link: the run's permission is the owner's
  kOwner,     // the owner's identity, taken for the step
  kEveryone,  // no identity to take: only what everybody may
};

struct Follower {
  Standing standing;
  const UserIdentity* owner;  // for kOwner
};

Follower followerFor(uid_t owner, const UserDatabase& users) {
  if (owner == geteuid()) return Follower{Standing::kRun, nullptr};
  const UserIdentity* identity = users.identityOf(owner);
  if (identity == nullptr) return Follower{Standing::kEveryone, nullptr};
  BorrowedIdentity trial(*identity);
  if (!trial.active()) return Follower{Standing::kEveryone, nullptr};
  return Follower{Standing::kOwner, identity};
}

// The name in the area, or what is left of one link's target.
struct Frame {
  std::vector<std::string> components;  // "." and empty ones left out
  std::size_t next = 0;
  Follower follower;
};

std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> components;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != ".") components.emplace_back(component);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return components;
}

bool nothingLeft(const std::vector<Frame>& frames) {
  for (const Frame& frame : frames) {
    if (frame.next < frame.components.size()) return false;
  }
  return true;
}

bool anyoneIsEveryone(const std::vector<Frame>& frames) {
  for (const Frame& frame : frames) {
    if (frame.follower.standing == Standing::kEveryone) return true;
  }
  return false;
}

bool sameFile(int fd, const struct stat& expected) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_dev == expected.st_dev && info.st_ino == expected.st_ino;
}

// `component` of `directory` opened with `flags`, by the run and then
// again as each owner on the way, who must all reach the same file: the
// name may be swapped between two looks. Each frame's link led to the
// names below it, so every frame's owner is asked. -1 with errno set.
int openAsEveryFollower(int directory, const char* component, int flags,
                        const std::vector<Frame>& frames) {
  if (anyoneIsEveryone(frames)) {
    struct stat info;
    if (fstat(directory, &info) != 0) return -1;
    if (!(info.st_mode & S_IXOTH)) {
      errno = EACCES;
      return -1;
    }
  }
  Descriptor fd(openRetrying(directory, component, flags));
  if (fd.get() < 0) return -1;
  struct stat reached;
  if (fstat(fd.get(), &reached) != 0) return -1;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Follower& follower = frames[i].follower;
    if (follower.standing != Standing::kOwner) continue;
    bool asked = false;
    for (std::size_t j = 0; j < i && !asked; ++j) {
      asked = frames[j].follower.standing == Standing::kOwner &&
              frames[j].follower.owner == follower.owner;
    }
    if (asked) continue;
    Descriptor theirs(-1);
    {
      BorrowedIdentity owner(*follower.owner);
      if (!owner.active()) {
        errno = EACCES;
        return -1;
      }
      theirs.reset(openRetrying(directory, component, flags));
    }
    if (theirs.get() < 0) return -1;
    if (!sameFile(theirs.get(), reached)) {
      errno = EACCES;
      return -1;
    }
  }
  return fd.release();
}

// The target of the link `fd` holds (O_PATH); false with errno set.
bool readLink(int fd, std::string* target) {
  char text[PATH_MAX];
  ssize_t length = readlinkat(fd, "", text, sizeof text);
  if (length < 0) return false;
  if (length == 0 || static_cast<std::size_t>(length) == sizeof text) {
    errno = ENAMETOOLONG;  // longer than any path the system takes
    return false;
  }
  target->assign(text, static_cast<std::size_t>(length));
  return true;
}

constexpr int kLookFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

int walk(int directoryFd, const char* name, int flags, const UserDatabase& users) {
  Descriptor directory(fcntl(directoryFd, F_DUPFD_CLOEXEC, 0));
  if (directory.get() < 0) return -1;
  std::vector<Frame> frames;
  // The name itself the run looks up: it listed the directory.
  frames.push_back(Frame{componentsOf(name), 0, Follower{Standing::kRun, nullptr}});
  int links = 0;
  for (;;) {
    while (!frames.empty() && frames.back().next == frames.back().components.size())
      frames.pop_back();
    if (frames.empty()) {
      errno = ENOENT;  // the way ends in a directory
      return -1;
    }
    std::string component = frames.back().components[frames.back().next++];
    bool last = nothingLeft(frames);
    // "..", too, needs the search permission of the directory it leaves.
    Descriptor next(openAsEveryFollower(directory.get(), component.c_str(), kLookFlags, frames));
    if (next.get() < 0) return -1;
    struct stat info;
    if (fstat(next.get(), &info) != 0) return -1;
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinksFollowed) {
        errno = ELOOP;
        return -1;
      }
      std::string target;
      if (!readLink(next.get(), &target)) return -1;
      // The owner, never the group: a setgid directory gives every link
      // made in it the directory's group, whoever made it.
      frames.push_back(Frame{componentsOf(target), 0, followerFor(info.st_uid, users)});
      if (target[0] == '/') {
        directory.reset(openRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() < 0) return -1;
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      directory.reset(next.release());
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      errno = ENOENT;
      return -1;
    }
    if ((anyoneIsEveryone(frames) && !(info.st_mode & S_IROTH)) || onKernelFileSystem(next.get())) {
      errno = EACCES;
      return -1;
    }
    Descriptor file(openAsEveryFollower(directory.get(), component.c_str(), flags | O_NOFOLLOW, frames));
    if (file.get() < 0) return -1;
    if (!sameFile(file.get(), info)) {
      errno = EACCES;
      return -1;
    }
    return file.release();
  }
}

}  // namespace

int openFollowingLinkOwners(int directoryFd, const char* name, int flags,
                            const UserDatabase& users) {
  int fd = walk(directoryFd, name, flags, users);
  // A way that runs into a file or past the longest name leads nowhere.
  if (fd < 0 && (errno == ENOTDIR || errno == ENAMETOOLONG)) errno = ENOENT;
  return fd;
}

}  // namespace klangix
