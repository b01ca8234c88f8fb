#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_file.h"
#include "platform/posix/errno_failure.h"

namespace klangix::host {

std::size_t readAt(NativeFile file, char* into, std::size_t count, std::uint64_t offset, Location location) {
  for (;;) {
    ssize_t n = pread(static_cast<int>(file), into, count, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) failWithErrno(errno, location);
  }
}

std::size_t writeSome(NativeFile file, std::string_view bytes, Location location) {
  for (;;) {
    ssize_t n = write(static_cast<int>(file), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) failWithErrno(errno, location);
  }
}

void close(NativeFile file, Location location) {
  // After EINTR the descriptor is gone on Linux; only real errors count.
  if (::close(static_cast<int>(file)) != 0 && errno != EINTR) failWithErrno(errno, location);
}

void closeQuietly(NativeFile file) { ::close(static_cast<int>(file)); }

std::uint64_t sizeOf(NativeFile file, Location location) {
  struct stat info;
  if (fstat(static_cast<int>(file), &info) != 0) failWithErrno(errno, location);
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace klangix::host
