/*
 * Counts the pages of a file that the kernel holds in memory, through a mapping whose contents are
 * never touched, and drops them, with that same count deciding whether the drop succeeded.
 */
#include "test_support/page_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace klangix::testing {

int residentPages(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    return -1;
  }
  void* map = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return -1;
  long pageSize = sysconf(_SC_PAGESIZE);
  // One byte per page, rounded up so that a partial last page has its entry: with 4096-byte pages,
  // 4097 bytes take 2.
  std::vector<unsigned char> resident(static_cast<std::size_t>((info.st_size + pageSize - 1) / pageSize));
  int count = -1;
  if (mincore(map, static_cast<std::size_t>(info.st_size), resident.data()) == 0) {
    count = 0;
    for (unsigned char page : resident) count += page & 1;
  }
  munmap(map, static_cast<std::size_t>(info.st_size));
  return count;
}

bool evict(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The advice below leaves dirty pages in the cache, so the data must reach the disk first.
  bool dropped = fdatasync(fd) == 0;
  for (int attempt = 0; dropped && attempt < 20; ++attempt) {
    dropped = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    if (dropped && residentPages(path) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fd);
  return dropped && residentPages(path) == 0;
}

}  // namespace klangix::testing
