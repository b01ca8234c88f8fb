#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace klangix {

// O_RDONLY, so that a directory held can be read again and locked.
inline constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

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

// The /proc name of a descriptor, formed without allocating: what a
// descriptor holds is reached through it, not through a name that may have
// changed since.
struct ProcPath {
  explicit ProcPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
  char text[32];
};

// openat(), again when a signal cut it short; -1 with errno set.
int openRetrying(int directoryFd, const char* name, int flags, mode_t mode = 0);

}  // namespace klangix
