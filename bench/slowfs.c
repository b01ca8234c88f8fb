/* A file share as the program meets it on a board's network drive: every
 * lookup, getattr, open, read and readdir waits a fixed time, as if it went
 * to a server and back, and directory entries come without their types, so
 * that a reader must ask for each name. It mirrors BACKING: creates
 * (O_EXCL included), writes, unlink, rename (its flags honoured), link,
 * chmod, truncate and link reads go through to it, so that a list written
 * here lands there; creates, renames and links wait as lookups do. Many requests
 * are answered at once, as a server does.
 *
 *   slowfs BACKING MOUNTPOINT [--delay=MS] [--no-rename-flags] [--slow-writes] [-f] [-o OPTION,...]
 *
 * Nothing is cached by the kernel unless asked for with -o entry_timeout,
 * attr_timeout: each question a program asks costs the delay. flock() is
 * left to the kernel, which then locks on this machine only, as a share
 * without lock support does.
 *
 * The extended attribute user.slowfs.requests of any name holds the number
 * of delayed requests answered since the mount, at once and uncounted: a
 * measurement reads it before and after a run to see how many questions
 * reached the server rather than the kernel's cache. user.slowfs.writes
 * holds the number of writes since the mount; they answer at once, as a
 * client that caches what it writes does, unless --slow-writes has them
 * wait as the other requests do (and counted among them).
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int backing = -1;
static struct timespec delay = {0, 1000000};

static struct settings {
  const char *backing;
  double delayMs;
  int noRenameFlags;
  int slowWrites;
} options = {NULL, 1.0, 0, 0};

static atomic_ulong answered;
static atomic_ulong written;

static void wait_for_server(void) {
  atomic_fetch_add_explicit(&answered, 1, memory_order_relaxed);
  struct timespec left = delay;
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

/* The name under BACKING: FUSE paths start at "/". */
static const char *relative(const char *path) {
  return path[1] == '\0' ? "." : path + 1;
}

static void *slow_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  /* With READDIRPLUS the kernel would learn every entry's attributes from
   * the listing itself, which is just what such shares do not give. */
  conn->want &= ~FUSE_CAP_READDIRPLUS;
  /* A name unlinked while open goes at once, instead of living on as a
   * .fuse_hidden file in the backing directory. */
  cfg->hard_remove = 1;
  return NULL;
}

static int slow_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  wait_for_server();
  int r = fi ? fstat((int)fi->fh, st) : fstatat(backing, relative(path), st, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int slow_readlink(const char *path, char *buffer, size_t size) {
  ssize_t n = readlinkat(backing, relative(path), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

struct listing {
  DIR *dir;
  off_t next;  /* where the following readdir() of `dir` starts */
};

static int slow_opendir(const char *path, struct fuse_file_info *fi) {
  wait_for_server();
  int fd = openat(backing, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  struct listing *l = malloc(sizeof *l);
  if (!l || !(l->dir = fdopendir(fd))) {
    int error = l ? errno : ENOMEM;
    free(l);
    close(fd);
    return -error;
  }
  l->next = 0;
  fi->fh = (uint64_t)(uintptr_t)l;
  return 0;
}

/* One delay per request the kernel makes, each filling one buffer: the
 * offsets handed to the filler let the kernel come back for the rest
 * instead of this process reading the whole directory at once. */
static int slow_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)flags;
  wait_for_server();
  struct listing *l = (struct listing *)(uintptr_t)fi->fh;
  if (offset != l->next) {
    seekdir(l->dir, offset);
    l->next = offset;
  }
  for (;;) {
    errno = 0;
    struct dirent *e = readdir(l->dir);
    if (!e) return errno ? -errno : 0;
    off_t after = telldir(l->dir);
    /* No stat: the entry's type stays unknown to the reader. */
    if (fill(buffer, e->d_name, NULL, after, 0)) {
      seekdir(l->dir, l->next);
      return 0;
    }
    l->next = after;
  }
}

static int slow_releasedir(const char *path, struct fuse_file_info *fi) {
  (void)path;
  struct listing *l = (struct listing *)(uintptr_t)fi->fh;
  closedir(l->dir);
  free(l);
  return 0;
}

static int slow_open(const char *path, struct fuse_file_info *fi) {
  wait_for_server();
  /* The kernel has followed any link already: what is opened here is the
   * entry itself. */
  int fd = openat(backing, relative(path), (fi->flags & ~O_NOCTTY) | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int slow_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
  wait_for_server();
  /* fi->flags holds O_CREAT and the caller's O_EXCL: an existing name is
   * refused here as it would be by the server. */
  int fd = openat(backing, relative(path), (fi->flags & ~O_NOCTTY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int slow_read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)path;
  wait_for_server();
  ssize_t n = pread((int)fi->fh, buffer, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int slow_write(const char *path, const char *bytes, size_t size, off_t offset,
                      struct fuse_file_info *fi) {
  (void)path;
  atomic_fetch_add_explicit(&written, 1, memory_order_relaxed);
  if (options.slowWrites) wait_for_server();
  ssize_t n = pwrite((int)fi->fh, bytes, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int slow_release(const char *path, struct fuse_file_info *fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int slow_fsync(const char *path, int dataOnly, struct fuse_file_info *fi) {
  (void)path;
  int r = dataOnly ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
  return r == 0 ? 0 : -errno;
}

static int slow_unlink(const char *path) {
  return unlinkat(backing, relative(path), 0) == 0 ? 0 : -errno;
}

/* Both names under BACKING, the caller's flags (RENAME_NOREPLACE,
 * RENAME_EXCHANGE) as they came: a list put in place with NOREPLACE meets
 * a name taken meanwhile here, as it would on the server. */
static int slow_rename(const char *from, const char *to, unsigned int flags) {
  wait_for_server();
  /* --no-rename-flags: a server that knows no flags refuses them all, as
   * NFS and many FUSE servers do. */
  if (flags != 0 && options.noRenameFlags) return -EINVAL;
  return renameat2(backing, relative(from), backing, relative(to), flags) == 0 ? 0 : -errno;
}

static int slow_link(const char *from, const char *to) {
  wait_for_server();
  return linkat(backing, relative(from), backing, relative(to), 0) == 0 ? 0 : -errno;
}

static int slow_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
  int r = fi ? fchmod((int)fi->fh, mode) : fchmodat(backing, relative(path), mode, 0);
  return r == 0 ? 0 : -errno;
}

static int slow_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  if (fi) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
  int fd = openat(backing, relative(path), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  int r = ftruncate(fd, size) == 0 ? 0 : -errno;
  close(fd);
  return r;
}

static int slow_utimens(const char *path, const struct timespec times[2], struct fuse_file_info *fi) {
  int r = fi ? futimens((int)fi->fh, times) : utimensat(backing, relative(path), times, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int slow_statfs(const char *path, struct statvfs *st) {
  (void)path;
  return fstatvfs(backing, st) == 0 ? 0 : -errno;
}

static int slow_getxattr(const char *path, const char *name, char *value, size_t size) {
  (void)path;
  atomic_ulong *count = strcmp(name, "user.slowfs.requests") == 0 ? &answered
                        : strcmp(name, "user.slowfs.writes") == 0  ? &written
                                                                   : NULL;
  if (count == NULL) return -ENODATA;
  char text[32];
  int length = snprintf(text, sizeof text, "%lu", atomic_load_explicit(count, memory_order_relaxed));
  if (size == 0) return length;
  if (size < (size_t)length) return -ERANGE;
  memcpy(value, text, (size_t)length);
  return length;
}

static const struct fuse_operations operations = {
    .init = slow_init,
    .getattr = slow_getattr,
    .readlink = slow_readlink,
    .opendir = slow_opendir,
    .readdir = slow_readdir,
    .releasedir = slow_releasedir,
    .open = slow_open,
    .create = slow_create,
    .read = slow_read,
    .write = slow_write,
    .release = slow_release,
    .fsync = slow_fsync,
    .unlink = slow_unlink,
    .rename = slow_rename,
    .link = slow_link,
    .chmod = slow_chmod,
    .truncate = slow_truncate,
    .utimens = slow_utimens,
    .statfs = slow_statfs,
    .getxattr = slow_getxattr,
};

static const struct fuse_opt specs[] = {
    {"--delay=%lf", offsetof(struct settings, delayMs), 0},
    {"--no-rename-flags", offsetof(struct settings, noRenameFlags), 1},
    {"--slow-writes", offsetof(struct settings, slowWrites), 1},
    FUSE_OPT_END,
};

static int take_backing(void *data, const char *arg, int key, struct fuse_args *args) {
  (void)data;
  (void)args;
  if (key == FUSE_OPT_KEY_NONOPT && options.backing == NULL) {
    options.backing = arg;
    return 0;
  }
  return 1;
}

int main(int argc, char **argv) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  if (fuse_opt_parse(&args, &options, specs, take_backing) != 0) return 2;
  if (options.backing == NULL || options.delayMs < 0) {
    fprintf(stderr,
            "usage: slowfs BACKING MOUNTPOINT [--delay=MS] [--no-rename-flags] [--slow-writes] [-f] [-o OPTION,...]\n");
    return 2;
  }
  long nanoseconds = (long)(options.delayMs * 1e6);
  delay.tv_sec = nanoseconds / 1000000000L;
  delay.tv_nsec = nanoseconds % 1000000000L;
  backing = open(options.backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    perror(options.backing);
    return 1;
  }
  /* The mode the caller asked for, already less its umask, is the mode. */
  umask(0);
  /* The default slack of 50 us would add to each delay; threads made later
   * inherit this. */
  prctl(PR_SET_TIMERSLACK, 1000UL);
  /* Before the caller's own options, so that those win. A reader running
   * many probes at once must not queue behind the default ten threads. */
  fuse_opt_insert_arg(&args, 1, "-oentry_timeout=0,attr_timeout=0,negative_timeout=0,max_threads=64,fsname=slowfs");
  int status = fuse_main(args.argc, args.argv, &operations, NULL);
  fuse_opt_free_args(&args);
  return status;
}
