/* The least work a lister of modules inside archives and compressed files
 * cannot avoid, as a yardstick for --packed: list the directory once, sort
 * the names, and for each name with an extension of the packed forms open
 * the file and hand it to libarchive with the compressions and formats the
 * program reads (gz, bz2, xz, zst around ZIP, LHA, 7z, RAR, tar or a bare
 * stream), go through the members to the first regular one named as a
 * module of the eight formats, decompress as many of its bytes as its
 * title needs (the MOD signature and the XM channel byte included), close
 * the file and write the line in one write, one file after the other.
 *
 * It stops at that first module: the count of the others and the bounds on
 * what one file may cost are the program's own work, as is looking at the
 * bytes before libarchive does; nor does it check a module's magic.
 *
 *   packed_floor DIR
 */
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static void put(int fd, const char *bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) exit(1);
    bytes += n;
    size -= (size_t)n;
  }
}

static int compare(const void *a, const void *b) {
  return strcmp(*(char *const *)a, *(char *const *)b);
}

static int endsWith(const char *name, const char *ending) {
  size_t length = strlen(name), e = strlen(ending);
  return length > e && strcasecmp(name + length - e, ending) == 0;
}

static const char *const packedEndings[] = {".zip", ".lha", ".lzh", ".7z",  ".rar", ".tar", ".tgz", ".gz",
                                            ".xz",  ".bz2", ".zst", ".mdz", ".s3z", ".xmz", ".itz", ".mgz"};

struct format {
  const char *ending;
  size_t position;
  size_t length;
  int channels; /* 0 none, 1 MOD signature, 2 XM byte */
};

static const struct format formats[] = {
    {".669", 2, 36, 0}, {".dmf", 13, 30, 0}, {".mod", 0, 20, 1}, {".mtm", 4, 20, 0},
    {".nst", 0, 20, 0}, {".stm", 0, 20, 0},  {".s3m", 0, 28, 0}, {".xm", 17, 20, 2},
};

/* A member's format by its name: its ending, or the Amiga "mod." prefix. */
static const struct format *formatOf(const char *path) {
  const char *name = strrchr(path, '/');
  name = name ? name + 1 : path;
  if (strncasecmp(name, "mod.", 4) == 0 && name[4] != '\0') return &formats[2];
  for (size_t i = 0; i < sizeof formats / sizeof formats[0]; ++i) {
    if (endsWith(name, formats[i].ending)) return &formats[i];
  }
  return NULL;
}

/* A bare compressed stream is named by the file's own name without the
 * compressor's ending, else by the name the compressor stored, else by
 * the zipped form its ending stands for. */
static const struct format *streamFormatOf(const char *host, const char *stored) {
  static const char *const compressors[] = {".gz", ".xz", ".bz2", ".zst"};
  for (size_t i = 0; i < sizeof compressors / sizeof compressors[0]; ++i) {
    if (!endsWith(host, compressors[i])) continue;
    char inner[512];
    size_t keep = strlen(host) - strlen(compressors[i]);
    if (keep >= sizeof inner) break;
    memcpy(inner, host, keep);
    inner[keep] = '\0';
    const struct format *f = formatOf(inner);
    if (f) return f;
  }
  if (stored && strcmp(stored, "data") != 0 && formatOf(stored)) return formatOf(stored);
  if (endsWith(host, ".mgz") || endsWith(host, ".mdz")) return &formats[2];
  if (endsWith(host, ".s3z")) return &formats[6];
  if (endsWith(host, ".xmz")) return &formats[7];
  return NULL;
}

/* The first module's title line of the packed file `name`; 0 where it
 * holds none. */
static size_t probe(int directoryFd, const char *name, char *line, size_t room) {
  int fd = openat(directoryFd, name, O_RDONLY);
  if (fd < 0) exit(1);
  struct archive *a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_zstd(a);
  archive_read_support_format_zip(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_raw(a);
  size_t used = 0;
  struct archive_entry *entry;
  if (archive_read_open_fd(a, fd, 64 * 1024) == ARCHIVE_OK) {
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      int bare = (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
      /* Raw bytes with no compression around them are no packed file. */
      if (bare && archive_filter_count(a) <= 1) break;
      if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_is_encrypted(entry)) continue;
      const char *path = archive_entry_pathname(entry);
      const struct format *f = bare ? streamFormatOf(name, path) : path ? formatOf(path) : NULL;
      if (!f) continue;
      size_t need = f->position + f->length;
      if (f->channels == 1) need = 1082;
      if (f->channels == 2 && need < 69) need = 69;
      char header[1100];
      size_t got = 0;
      while (got < need) {
        la_ssize_t n = archive_read_data(a, header + got, need - got);
        if (n <= 0) break;
        got += (size_t)n;
      }
      int channels = 0;
      if (f->channels == 1 && got > 1080 && header[1080] >= '0' && header[1080] <= '9') channels = header[1080] - '0';
      if (f->channels == 2 && got > 68) channels = (unsigned char)header[68];
      used = (size_t)snprintf(line, room, "%-15.15s", name);
      if (got > f->position) {
        size_t title = got - f->position < f->length ? got - f->position : f->length;
        memcpy(line + used, header + f->position, title);
        used += title;
      }
      if (channels) used += (size_t)snprintf(line + used, room - used, " (%d Kan\x84le)", channels);
      memcpy(line + used, "\r\n", 2);
      used += 2;
      break;
    }
  }
  archive_read_free(a);
  close(fd);
  return used;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: packed_floor DIR\n");
    return 2;
  }
  int directoryFd = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (directoryFd < 0) return 1;
  DIR *d = fdopendir(directoryFd);
  if (!d) return 1;
  size_t count = 0, capacity = 1024;
  char **names = malloc(capacity * sizeof *names);
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    struct stat info;
    if (e->d_type != DT_REG &&
        (e->d_type != DT_UNKNOWN || fstatat(directoryFd, e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
         !S_ISREG(info.st_mode)))
      continue;
    int packed = 0;
    for (size_t i = 0; i < sizeof packedEndings / sizeof packedEndings[0] && !packed; ++i) {
      packed = endsWith(e->d_name, packedEndings[i]);
    }
    if (!packed || count == 5000) continue;
    if (count == capacity) names = realloc(names, (capacity *= 2) * sizeof *names);
    names[count++] = strdup(e->d_name);
  }
  qsort(names, count, sizeof *names, compare);
  int list = openat(directoryFd, "FILES.BBS", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (list < 0) return 1;
  for (size_t n = 0; n < count; ++n) {
    char line[128];
    size_t used = probe(directoryFd, names[n], line, sizeof line);
    /* The whole line in one write, as the program hands it over. */
    if (used) put(list, line, used);
  }
  close(list);
  closedir(d);
  return 0;
}
