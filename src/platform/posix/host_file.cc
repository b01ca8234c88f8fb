#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/host_file.h"
#include "platform/posix/errno_failure.h"
#include "platform/processor_time.h"

namespace klangix::host {

// Leaves the file position alone. The count may fall short of the one asked for; 0 means end of
// file when count is not zero.
std::size_t readAt(NativeFile file, char* into, std::size_t count, std::uint64_t offset, Location location) {
  for (;;) {
    ssize_t n = pread(static_cast<int>(file), into, count, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) failWithErrno(errno, location);
  }
}

namespace {

// What the header reads met so far, for the whole run: the files of one
// area, and of the areas of a walk, tend to be in the cache or not alike.
// Which file misses first matters not, so no order between them either.
std::atomic<bool> lastMissed{true};  // the first file is told, in case
std::atomic<bool> cannotTell{false};  // a file system that cannot answer from its cache alone was met

}  // namespace

std::size_t readHeaderAt(NativeFile file, char* into, std::size_t count, std::uint64_t offset, Location location) {
  const int fd = static_cast<int>(file);
  // Each header read of a file the disk must give pulls the kernel's read-
  // ahead of the pages after it off the disk too, unless told not to; a
  // read of the cache alone that misses has started it already. So once a
  // file was not in the cache, the next ones are told first, until one is
  // found there. Only a hint: it fails on nothing that matters.
  auto headersOnly = [fd] { posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM); };
  if (cannotTell.load(std::memory_order_relaxed)) {
    headersOnly();
    return readAt(file, into, count, offset, location);
  }
  const bool advised = lastMissed.load(std::memory_order_relaxed);
  if (advised) headersOnly();
  iovec piece{into, count};
  ssize_t n;
  do {
    n = preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN) {
    // FUSE, or a kernel without the flag: the reads are timed instead.
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) cannotTell.store(true, std::memory_order_relaxed);
    if (!advised) headersOnly();
    return readAt(file, into, count, offset, location);
  }
  // Fewer bytes than asked for (and than the file holds) were all the
  // cache had.
  const bool missed = n < 0 || (n > 0 && static_cast<std::size_t>(n) < count);
  tellReadWait(missed);
  if (missed != advised) lastMissed.store(missed, std::memory_order_relaxed);
  if (!missed) return static_cast<std::size_t>(n);
  if (!advised) headersOnly();
  if (n > 0) return static_cast<std::size_t>(n);  // the rest is read as any read is
  return readAt(file, into, count, offset, location);
}

// May take only part: if 4 of 10 bytes are written it returns 4, and the caller must pass the
// other 6 again.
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
