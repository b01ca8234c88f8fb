/* The least work a FILES.BBS writer cannot avoid, as a yardstick: list the
 * directory once, sort the names, open each file, read its title (and the
 * MOD signature or XM channel byte) with pread, close it, and write the
 * line in one write, one file after the other. With --console it also
 * writes one counter per name in each phase and polls the keyboard once per
 * written line, as an interactive run must.
 *
 * Without -a it stops listing at the 5000th matching name, which in a large
 * directory spares it the rest of the entries. A program that names files
 * in 8.3 cannot stop there: a name's alias depends on the names beside it,
 * so it must list the whole directory and keep every name. -a does that
 * and no more: it reads every entry, copies every name (the ones it will
 * not list too, dot files included) into one growing block, and asks the
 * type only of names that match; it neither sorts nor names the whole
 * directory, and opens and reads the matching files as without -a.
 *
 * With --tree it does the same in DIR and every directory below it, depth
 * first, the subdirectories of each in byte order of their names, hidden
 * ones and links passed by, and writes a list only where a name has one of
 * the eight endings: the reads of a walk, one directory after the other.
 *
 *   floor [--console] [-a] [--tree] [--prefix P] DIR
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static int console;

static void put(int fd, const char *bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) exit(1);
    bytes += n;
    size -= (size_t)n;
  }
}

static void counter(int column, int value) {
  char text[32];
  int n = snprintf(text, sizeof text, "\x1b[%dG %d ", column, value);
  if (console) put(1, text, (size_t)n);
}

static int compare(const void *a, const void *b) {
  return strcmp(*(char *const *)a, *(char *const *)b);
}

/* Every name of the directory, one after the other with its NUL. */
static char *kept;
static size_t keptSize, keptCapacity;

static size_t keep(const char *name) {
  size_t length = strlen(name) + 1;
  if (keptSize + length > keptCapacity) {
    while (keptSize + length > keptCapacity) keptCapacity = keptCapacity ? keptCapacity * 2 : 65536;
    kept = realloc(kept, keptCapacity);
    if (!kept) exit(1);
  }
  memcpy(kept + keptSize, name, length);
  keptSize += length;
  return keptSize - length;
}

struct format {
  const char *ending;
  off_t position;
  size_t length;
  int channels; /* 0 none, 1 MOD signature, 2 XM byte */
};

static const struct format formats[] = {
    {".669", 2, 36, 0}, {".dmf", 13, 30, 0}, {".mod", 0, 20, 1}, {".mtm", 4, 20, 0},
    {".nst", 0, 20, 0}, {".stm", 0, 20, 0},  {".s3m", 0, 28, 0}, {".xm", 17, 20, 2},
};

static const struct format *formatOf(const char *name) {
  size_t length = strlen(name);
  for (size_t i = 0; i < sizeof formats / sizeof formats[0]; ++i) {
    size_t e = strlen(formats[i].ending);
    if (length > e && strcasecmp(name + length - e, formats[i].ending) == 0) return &formats[i];
  }
  return NULL;
}

static const char *prefix = "";
static int all;
static int tree;

/* The subdirectories a walk goes into, of the directory listed last. */
static char **below;
static size_t belowCount, belowCapacity;

/* Lists the directory behind `directoryFd` (closed on return). */
static int listDirectory(int directoryFd) {
  DIR *d = fdopendir(directoryFd);
  if (!d) return 1;
  belowCount = 0;
  size_t count = 0, capacity = 1024;
  /* Offsets into `kept` with -a, until the listing ends: the block moves
   * as it grows. */
  char **names = malloc(capacity * sizeof *names);
  size_t prefixLength = strlen(prefix);
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
    size_t at = all ? keep(e->d_name) : 0;
    if (e->d_name[0] == '.') continue;
    if (tree && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)) {
      struct stat info;
      if (e->d_type == DT_DIR ||
          (fstatat(dirfd(d), e->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))) {
        if (belowCount == belowCapacity) below = realloc(below, (belowCapacity = belowCapacity * 2 + 16) * sizeof *below);
        below[belowCount++] = strdup(e->d_name);
        continue;
      }
    }
    if (strncasecmp(e->d_name, prefix, prefixLength) != 0) continue;
    if (count == 5000) {
      if (all) continue;
      break;
    }
    unsigned char type = e->d_type;
    /* A file system that lists no types, as network shares do, leaves one
     * stat per name to every reader. */
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (fstatat(dirfd(d), e->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) type = DT_REG;
    }
    if (type != DT_REG) continue;
    if (count == capacity) names = realloc(names, (capacity *= 2) * sizeof *names);
    names[count++] = all ? (char *)(uintptr_t)at : strdup(e->d_name);
    counter(30, (int)count);
  }
  if (all) {
    for (size_t n = 0; n < count; ++n) names[n] = kept + (uintptr_t)names[n];
  }
  qsort(names, count, sizeof *names, compare);
  int dirFd = dirfd(d);
  int candidates = !tree;
  for (size_t n = 0; n < count && !candidates; ++n) candidates = formatOf(names[n]) != NULL;
  if (!candidates) {
    for (size_t n = 0; n < count && !all; ++n) free(names[n]);
    free(names);
    closedir(d);
    return 0;
  }
  int list = openat(dirFd, "FILES.BBS", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (list < 0) return 1;
  for (size_t n = 0; n < count; ++n) {
    counter(39, (int)n + 1);
    int fd = openat(dirFd, names[n], O_RDONLY);
    if (fd < 0) return 1;
    const struct format *f = formatOf(names[n]);
    if (!f) {
      close(fd);
      continue;
    }
    char title[40];
    ssize_t got = pread(fd, title, f->length, f->position);
    unsigned char extra[2] = {0, 0};
    int channels = 0;
    if (f->channels == 1 && pread(fd, extra, 2, 1080) > 0 && extra[0] >= '0' && extra[0] <= '9')
      channels = extra[0] - '0';
    if (f->channels == 2 && pread(fd, extra, 1, 68) == 1) channels = extra[0];
    close(fd);
    /* The whole line in one write, as the program hands it over. */
    char line[96];
    size_t used = (size_t)snprintf(line, sizeof line, "%-15.15s", names[n]);
    if (got > 0) {
      memcpy(line + used, title, (size_t)got);
      used += (size_t)got;
    }
    if (channels) used += (size_t)snprintf(line + used, sizeof line - used, " (%d Kan\x84le)", channels);
    memcpy(line + used, "\r\n", 2);
    put(list, line, used + 2);
    if (console) {
      struct pollfd key = {0, POLLIN, 0};
      if (poll(&key, 1, 0) > 0) {
        char byte;
        if (read(0, &byte, 1) == 1 && byte == 0x1b) break;
      }
    }
  }
  close(list);
  /* Each directory of a walk starts afresh; a single one ends the run. */
  if (tree) {
    for (size_t n = 0; n < count && !all; ++n) free(names[n]);
    free(names);
    keptSize = 0;
  }
  closedir(d);
  return 0;
}

/* The directory behind `directoryFd` (closed on return), then each one
 * below it. */
static int walk(int directoryFd) {
  int again = openat(directoryFd, ".", O_RDONLY | O_DIRECTORY);
  if (again < 0 || listDirectory(directoryFd) != 0) return 1;
  char **mine = below;
  size_t mineCount = belowCount;
  below = NULL;
  belowCount = belowCapacity = 0;
  qsort(mine, mineCount, sizeof *mine, compare);
  for (size_t n = 0; n < mineCount; ++n) {
    int child = openat(again, mine[n], O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (child >= 0 && walk(child) != 0) return 1;
    free(mine[n]);
  }
  free(mine);
  close(again);
  return 0;
}

int main(int argc, char **argv) {
  int i = 1;
  for (; i < argc - 1; ++i) {
    if (strcmp(argv[i], "--console") == 0) console = 1;
    else if (strcmp(argv[i], "-a") == 0) all = 1;
    else if (strcmp(argv[i], "--tree") == 0) tree = 1;
    else if (strcmp(argv[i], "--prefix") == 0) prefix = argv[++i];
  }
  if (i >= argc) {
    fprintf(stderr, "usage: floor [--console] [-a] [--tree] [--prefix P] DIR\n");
    return 2;
  }
  int directoryFd = open(argv[i], O_RDONLY | O_DIRECTORY);
  if (directoryFd < 0) return 1;
  return tree ? walk(directoryFd) : listDirectory(directoryFd);
}
