/*
 * Repeats an openat() that fails with EINTR; any other error returns at once.
 */
#include "platform/posix/descriptor.h"

#include <cerrno>

namespace klangix {

int openRetrying(int directoryFd, const char* name, int flags, mode_t mode) {
  for (;;) {
    int fd = openat(directoryFd, name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace klangix
