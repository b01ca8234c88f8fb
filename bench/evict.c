/* Drops the cached pages of every regular file under DIR and of the
 * directories themselves, so that the next run reads the module headers
 * from the disk, as the first run after a board's night does. Only this
 * area's pages go: the rest of the machine keeps its cache, and no root
 * rights are needed. The kernel keeps its entries of names and inodes, and
 * on most file systems the directories' blocks too.
 *
 *   evict DIR
 */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static int failures;

static int evict(const char *path, const struct stat *info, int kind, struct FTW *where) {
  (void)where;
  if (kind != FTW_D && !(kind == FTW_F && S_ISREG(info->st_mode))) return 0;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (kind == FTW_D ? O_DIRECTORY : 0));
  if (fd < 0) {
    perror(path);
    ++failures;
    return 0;
  }
  /* Pages not yet written stay: the area is to be synced once after it is
   * made, rather than each file here before every run. */
  if (posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    perror(path);
    ++failures;
  }
  close(fd);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: evict DIR\n");
    return 2;
  }
  if (nftw(argv[1], evict, 32, FTW_PHYS) != 0) {
    perror(argv[1]);
    return 1;
  }
  return failures ? 1 : 0;
}
