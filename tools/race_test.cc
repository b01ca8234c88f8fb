// The two sides of tools/race-test. An uploader (uid 65534, in a child
// process) swaps the name FILES.BBS in the area between a set-user-ID,
// read-only file of its own and a link to a root-owned file, while root runs
// klangix there again and again with the answer "j". The root-owned file
// must come out of every run as it went in; how often the swap lands
// between two steps of a run is luck, so the verdict rests on the file
// alone, never on how many runs met which state.
//
//   race_test KLANGIX AREA SECRET ROUNDS
//
// Exit status 0 also when the uploader cannot be made (it says SKIPPED).
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

constexpr uid_t kUploader = 65534;
constexpr gid_t kUploaderGroup = 65534;

struct FileState {
  bool present = false;
  bool regular = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::string bytes;
};

FileState stateOf(const char* path) {
  FileState state;
  struct stat info;
  if (lstat(path, &info) != 0) return state;
  state.present = true;
  state.regular = S_ISREG(info.st_mode);
  state.mode = info.st_mode & 07777;
  state.owner = info.st_uid;
  state.group = info.st_gid;
  std::ifstream in(path, std::ios::binary);
  state.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return state;
}

std::string differences(const FileState& before, const FileState& after) {
  if (!after.present) return "it is gone";
  if (!after.regular) return "it is no longer a plain file";
  std::string text;
  char line[160];
  if (after.mode != before.mode) {
    std::snprintf(line, sizeof line, " its mode is %04o instead of %04o;", static_cast<unsigned>(after.mode),
                  static_cast<unsigned>(before.mode));
    text += line;
  }
  if (after.owner != before.owner || after.group != before.group) {
    std::snprintf(line, sizeof line, " it belongs to %u:%u instead of %u:%u;", static_cast<unsigned>(after.owner),
                  static_cast<unsigned>(after.group), static_cast<unsigned>(before.owner),
                  static_cast<unsigned>(before.group));
    text += line;
  }
  if (after.bytes != before.bytes) {
    std::snprintf(line, sizeof line, " its %zu bytes are now %zu other bytes;", before.bytes.size(),
                  after.bytes.size());
    text += line;
  }
  return text;
}

void tell(int fd, char word) {
  while (write(fd, &word, 1) < 0 && errno == EINTR) {
  }
}

// Ready words: 'r' swapping, 's' no uploader can be made here, 'p' the
// "uploader" could still read the secret, 'e' the area cannot be entered.
[[noreturn]] void swapForever(const char* area, const char* secret, int ready, pid_t driver) {
  if (setgroups(0, nullptr) != 0 || setgid(kUploaderGroup) != 0 || setuid(kUploader) != 0) {
    tell(ready, 's');
    _exit(0);
  }
  int probe = open(secret, O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    tell(ready, 'p');
    _exit(0);
  }
  if (chdir(area) != 0) {
    tell(ready, 'e');
    _exit(0);
  }
  // Hidden names: klangix never lists them, so its list stays the same.
  // The two states swap places in one step (an exchange of two names), so
  // FILES.BBS never stands for nothing and flips as often as it can. The
  // plain file is set-user-ID and has no write bit: "make it writable" turns
  // 4555 into 4755, a mode that must never reach the root-owned file.
  int plain = -1;
  auto rebuild = [&] {
    if (plain >= 0) close(plain);
    unlink(".plain");
    plain = open(".plain", O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (plain >= 0) fchmod(plain, 04555);
    rename(".plain", "FILES.BBS");
    unlink(".link");
    if (symlink(secret, ".link") == 0) rename(".link", ".other");
  };
  rebuild();
  tell(ready, 'r');
  close(ready);
  for (;;) {
    struct stat info;
    // A run deleted the plain file, or made it writable before it did.
    if (plain < 0 || fstat(plain, &info) != 0 || info.st_nlink == 0) {
      rebuild();
    } else if ((info.st_mode & 07777) != 04555) {
      fchmod(plain, 04555);
    }
    if (renameat2(AT_FDCWD, "FILES.BBS", AT_FDCWD, ".other", RENAME_EXCHANGE) != 0) rebuild();
    if (getppid() != driver) _exit(0);  // the driver died without stopping us
  }
}

int runKlangix(const char* binary, const std::string& directory) {
  int answer[2];
  if (pipe(answer) != 0) {
    std::perror("race_test: pipe");
    std::exit(2);
  }
  // One byte and then the end of the input: the program reads "j" and no more.
  tell(answer[1], 'j');
  close(answer[1]);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("race_test: fork");
    std::exit(2);
  }
  if (pid == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull < 0 || dup2(answer[0], 0) < 0 || dup2(devNull, 1) < 0 || dup2(devNull, 2) < 0) _exit(126);
    close(answer[0]);
    if (devNull > 2) close(devNull);
    execl(binary, binary, directory.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(answer[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("race_test: waitpid");
      std::exit(2);
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: race_test KLANGIX AREA SECRET ROUNDS\n");
    return 2;
  }
  const char* binary = argv[1];
  const char* area = argv[2];
  const char* secret = argv[3];
  int rounds = std::atoi(argv[4]);
  if (rounds < 1) {
    std::fprintf(stderr, "race_test: ROUNDS must be a positive number\n");
    return 2;
  }
  FileState before = stateOf(secret);
  if (!before.present || !before.regular || before.owner != 0 || before.mode != 0600) {
    std::fprintf(stderr, "race_test: %s must be a root-owned plain file with mode 0600\n", secret);
    return 2;
  }

  int ready[2];
  if (pipe(ready) != 0) {
    std::perror("race_test: pipe");
    return 2;
  }
  pid_t driver = getpid();
  pid_t swapper = fork();
  if (swapper < 0) {
    std::perror("race_test: fork");
    return 2;
  }
  if (swapper == 0) {
    close(ready[0]);
    swapForever(area, secret, ready[1], driver);
  }
  close(ready[1]);
  char word = 0;
  while (read(ready[0], &word, 1) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  if (word != 'r') {
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    if (word == 's') {
      std::printf("race-test: SKIPPED: cannot drop privileges to uid %u here\n", static_cast<unsigned>(kUploader));
      return 0;
    }
    std::fprintf(stderr, "race-test: the uploader could not start (%s)\n",
                 word == 'p'   ? "it could still read the root-owned file"
                 : word == 'e' ? "it cannot enter the area"
                               : "it ended at once");
    return 1;
  }

  std::map<int, int> exitStatuses;
  std::string fault;
  int round = 1;
  for (; round <= rounds; ++round) {
    int status = runKlangix(binary, std::string(area) + "/");
    if (WIFSIGNALED(status)) {
      fault = "klangix was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
              strsignal(WTERMSIG(status)) + ")";
      break;
    }
    int exitStatus = WEXITSTATUS(status);
    if (exitStatus == 126 || exitStatus == 127) {
      fault = std::string("cannot run ") + binary;
      break;
    }
    ++exitStatuses[exitStatus];
    std::string changed = differences(before, stateOf(secret));
    if (!changed.empty()) {
      fault = "the root-owned file " + std::string(secret) + " was changed through the area:" + changed;
      break;
    }
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);

  std::string statuses;
  for (const auto& [exitStatus, count] : exitStatuses) {
    statuses += " " + std::to_string(count) + " x " + std::to_string(exitStatus) + ",";
  }
  if (!statuses.empty()) statuses.pop_back();
  if (!fault.empty()) {
    std::fprintf(stderr, "race-test: FAILED in run %d of %d: %s\n", round, rounds, fault.c_str());
    std::fprintf(stderr, "race-test: exit statuses up to then:%s\n", statuses.c_str());
    return 1;
  }
  std::printf("race-test: %d runs against a swapping uploader left the root-owned file alone (exit statuses:%s)\n",
              rounds, statuses.c_str());
  return 0;
}
