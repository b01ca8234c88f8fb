// Areas that strangers write to, other runs beside this one, and runs that
// must not report a failure as success: end to end on the real binary.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <grp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "base/texts.h"
#include "dos/cp437.h"
#include "platform/posix/user_database.h"
#include "test_support/listing_line.h"
#include "test_support/screen.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::listLine;
using testing::PlainRun;
using testing::RunResult;
using testing::Screen;
using testing::TempDir;
using testing::TerminalSession;

const std::string kQuestion = cp437ToUtf8(texts::kListingExists);

std::string target(const TempDir& dir, const std::string& sub = "") {
  return dir.path() + "/" + sub + (sub.empty() ? "" : "/");
}

// Polls `condition` until it holds; false after about 20 seconds.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void dropToNobody() {
  if (geteuid() != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
}

TEST(HostileArea, ASecondRunOnTheSameAreaEndsAtOnceAndTouchesNothing) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("FILES.BBS", "old list");
  // The first run sits at the question until it gets its key.
  TerminalSession first({target(dir)}, dir.path());
  ASSERT_TRUE(first.waitFor(kQuestion));
  PlainRun second = testing::runPlain({target(dir)}, dir.path(), "j");
  EXPECT_EQ(second.exitStatus, 70);
  EXPECT_TRUE(second.output.ends_with("\nError 70 at pgm-ctr: 13\n")) << second.output;
  EXPECT_EQ(second.output.find("existiert"), std::string::npos);
  EXPECT_EQ(dir.read("FILES.BBS"), "old list");
  first.type("j");
  RunResult result = first.finish();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("A.MOD", "Alpha"));
}

TEST(HostileArea, ACaseTwinHardLinkedToAnotherFileIsLeftAlone) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("FILES.BBS", "old list");
  dir.write("other.txt", "someone else's");
  ASSERT_EQ(link(dir.file("other.txt").c_str(), dir.file("files.bbs").c_str()), 0);
  PlainRun run = testing::runPlain({target(dir)}, dir.path(), "j");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("A.MOD", "Alpha"));
  EXPECT_EQ(dir.read("other.txt"), "someone else's");
  EXPECT_EQ(dir.read("files.bbs"), "someone else's");
}

TEST(HostileArea, ACaseTwinOfADirectoryIsReachedOnlyWhenTypedThatWay) {
  TempDir dir;
  dir.write("cb/Mods/UPPER.MOD", "Upper");
  dir.write("cb/mods/LOWER.MOD", "Lower");
  for (const char* typed : {"cb/mods/", "cb/Mods/", "cb/mods/*.MOD"}) {
    std::filesystem::remove(dir.file("cb/Mods/FILES.BBS"));
    std::filesystem::remove(dir.file("cb/mods/FILES.BBS"));
    PlainRun run = testing::runPlain({typed}, dir.path(), "");
    EXPECT_EQ(run.exitStatus, 0) << typed;
    std::string written = std::string(typed).starts_with("cb/mods") ? "cb/mods" : "cb/Mods";
    std::string other = written == "cb/mods" ? "cb/Mods" : "cb/mods";
    EXPECT_TRUE(dir.exists(written + "/FILES.BBS")) << typed;
    EXPECT_FALSE(dir.exists(other + "/FILES.BBS")) << typed;
  }
  // Typed in a case that names neither, the case-blind rule picks one.
  EXPECT_EQ(testing::runPlain({"CB/MODS/"}, dir.path(), "").exitStatus, 0);
}

// The spellings only this host has (the portable ones are a whole
// program test): aliases of its own, links, case twins.
TEST(HostileArea, AliasesLinksAndTwinsInAPathReachWhatTheDosReadingNames) {
  TempDir dir;
  dir.write("Long Directory/A.MOD", "Long");
  dir.write("target/A.MOD", "Linked");
  // A file named exactly as typed is what was named, not its twin.
  dir.write("Twin/A.MOD", "Twin");
  dir.write("twin", "a file");
  ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
  const struct {
    const char* typed;
    const char* listed;  // where the list goes; none: the run finds nothing
    int exitStatus;
  } cases[] = {
      {"LONGDI~1/", "Long Directory", 0}, {"longdi~1", "Long Directory", 0}, {"link/", "target", 0},
      {"LINK/", "target", 0},             {"dangling/", nullptr, 76},       {"twin/", nullptr, 76},
      {"TWIN/", "Twin", 0},               {"tWIN/", "Twin", 0},
  };
  const char* areas[] = {"Long Directory", "target", "Twin"};
  for (const auto& c : cases) {
    for (const char* area : areas) std::filesystem::remove(dir.file(std::string(area) + "/FILES.BBS"));
    PlainRun run = testing::runPlain({c.typed}, dir.path(), "");
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.typed << "\n" << run.output;
    for (const char* area : areas) {
      bool expected = c.listed != nullptr && std::string(area) == c.listed;
      EXPECT_EQ(dir.exists(std::string(area) + "/FILES.BBS"), expected) << c.typed << " " << area;
    }
  }
}

TEST(HostileArea, AFailedSearchIsReportedAndNeverTakenForAnEmptyArea) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("unreadable/A.MOD", "Alpha");
  dir.write("unreadable/FILES.BBS", "old");
  chmod(dir.file("unreadable").c_str(), 0333);
  // Root reads every directory: the program runs as another user here.
  PlainRun run = testing::runPlain({target(dir, "unreadable")}, dir.path(), "j", dropToNobody);
  if (run.exitStatus == 100) GTEST_SKIP() << "cannot drop privileges to uid 65534 here";
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_TRUE(run.output.ends_with("\nError 75 at pgm-ctr: 14\n")) << run.output;
  EXPECT_EQ(run.output.find("Keine Datei"), std::string::npos);

  // The area turns unreadable after the answer: the scan fails, not finds
  // nothing.
  dir.write("later/A.MOD", "Alpha");
  dir.write("later/FILES.BBS", "old");
  chown(dir.file("later").c_str(), 65534, 65534);
  TerminalSession session({target(dir, "later")}, dir.path(), {}, dropToNobody);
  ASSERT_TRUE(session.waitFor(kQuestion));
  chmod(dir.file("later").c_str(), 0333);
  session.type("j");
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 75);
  EXPECT_EQ(Screen(result.output).line(4), "Error 75 at pgm-ctr: 21");
  EXPECT_EQ(dir.read("later/FILES.BBS"), "old");
}

TEST(HostileArea, RunningOutOfDescriptorsAfterTheAnswerKeepsTheOldList) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("FILES.BBS", "old list");
  // A leak check at exit, in a sanitizer build, would need a descriptor too.
  TerminalSession session({target(dir)}, dir.path(), {}, [] { setenv("LSAN_OPTIONS", "detect_leaks=0", 1); });
  ASSERT_TRUE(session.waitFor(kQuestion));
  // What the run holds open now is all it may hold: the next open fails.
  int pid = session.foregroundProcessGroup();
  std::size_t open = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++open;
  }
  rlimit limit{open, open};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  session.type("j");
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 67) << result.output;
  EXPECT_EQ(Screen(result.output).line(4), "Error 67 at pgm-ctr: 11");
  EXPECT_EQ(dir.read("FILES.BBS"), "old list");
}

TEST(HostileArea, AFileSizeLimitIsAFullDiskAndTheTerminalComesBack) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("B.MOD", "Beta");
  // The signal's default action would end the run without a word.
  TerminalSession session({target(dir)}, dir.path(), {}, [] {
    signal(SIGXFSZ, SIG_DFL);
    rlimit limit{30, 30};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 61);
  EXPECT_TRUE(result.terminalRestored);
  EXPECT_NE(result.output.find("Error 61 at pgm-ctr: 42"), std::string::npos);
  EXPECT_FALSE(dir.exists("FILES.BBS"));
  EXPECT_TRUE(testing::unfinishedListsIn(dir.path()).empty());
}

TEST(HostileArea, APathDeeperThanTheHostsLongestPathIsListed) {
  TempDir dir;
  std::string deep;
  // Made one level at a time: no path call reaches that deep.
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int depth = 0; depth < 18; ++depth) {
    std::string level(250, static_cast<char>('a' + depth));
    mkdirat(fd, level.c_str(), 0755);
    int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    deep += level + "/";
  }
  ASSERT_GT(deep.size(), 4500u);
  ASSERT_GE(fd, 0);
  int module = openat(fd, "D.MOD", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(module, "Deep", 4), 4);
  close(module);
  PlainRun run = testing::runPlain({deep}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  char list[64] = {};
  int written = openat(fd, "FILES.BBS", O_RDONLY);
  ssize_t size = read(written, list, sizeof list);
  close(written);
  close(fd);
  EXPECT_EQ(std::string(list, static_cast<std::size_t>(std::max<ssize_t>(size, 0))), listLine("D.MOD", "Deep"));
  // rm walks one level at a time as well.
  std::system(("rm -rf '" + dir.file(deep.substr(0, 250)) + "'").c_str());
}

TEST(HostileArea, RunsSharingOneInputTakeOneByteForEachKey) {
  TempDir dir;
  for (const char* area : {"a", "b"}) {
    dir.write(std::string(area) + "/A.MOD", "Alpha");
    dir.write(std::string(area) + "/FILES.BBS", "old list");
  }
  // a: "j" answers its question, "x" is its one key test after its one
  // line; b: "j" answers its question.
  dir.write("answers", "jxj");
  std::string command = "cd '" + dir.path() + "' && { '" KLANGIX_BINARY "' a/; '" KLANGIX_BINARY
                        "' b/; } < answers > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(dir.read("a/FILES.BBS"), listLine("A.MOD", "Alpha"));
  EXPECT_EQ(dir.read("b/FILES.BBS"), listLine("A.MOD", "Alpha"));

  // A byte is the key of whichever test reads it: with only the two
  // answers, a's key test after its line takes b's, and b keeps its list.
  dir.write("b/FILES.BBS", "old list");
  std::remove(dir.file("a/FILES.BBS").c_str());
  dir.write("a/FILES.BBS", "old list");
  dir.write("answers", "jj");
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(dir.read("a/FILES.BBS"), listLine("A.MOD", "Alpha"));
  EXPECT_EQ(dir.read("b/FILES.BBS"), "old list");

  // From such an input 0x1B is ESC, not the start of a key sequence.
  dir.write("c/A.MOD", "Alpha");
  dir.write("c/B.MOD", "Beta");
  PlainRun run = testing::runPlain({target(dir, "c")}, dir.path(), "\x1b[A");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(dir.read("c/FILES.BBS"), listLine("A.MOD", "Alpha"));
}

// A shell's job: the program in a process group of its own in the
// terminal's foreground, its parent outside it, so that SIGTSTP stops it.
void runAsForegroundJob() {
  pid_t job = fork();
  if (job > 0) {
    setpgid(job, job);
    tcsetpgrp(0, job);
    int status = 0;
    while (waitpid(job, &status, 0) < 0) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  setpgid(0, 0);
  while (tcgetpgrp(0) != getpgrp()) usleep(1000);
}

bool stopped(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t state = text.rfind(')');
  return state != std::string::npos && text.compare(state + 2, 1, "T") == 0;
}

TEST(HostileArea, CtrlCAnswersTheQuestionAlsoAfterAStopAndContinue) {
  for (bool stopFirst : {false, true}) {
    TempDir dir;
    dir.write("A.MOD", "Alpha");
    dir.write("FILES.BBS", "old list");
    TerminalSession session({target(dir)}, dir.path(), {}, runAsForegroundJob);
    ASSERT_TRUE(session.waitFor(kQuestion));
    auto answering = [&] {
      tcflag_t modes = session.modes().c_lflag;
      return (modes & (ISIG | ICANON | ECHO)) == 0;
    };
    ASSERT_TRUE(eventually(answering));
    if (stopFirst) {
      int job = session.foregroundProcessGroup();
      kill(-job, SIGTSTP);
      ASSERT_TRUE(eventually([&] { return stopped(job); }));
      // Stopped, it gives the terminal back as it found it.
      EXPECT_NE(session.modes().c_lflag & ICANON, 0u);
      kill(-job, SIGCONT);
      ASSERT_TRUE(eventually(answering)) << "the question's mode did not come back";
    }
    session.type("\x03");
    RunResult result = session.finish();
    EXPECT_EQ(result.exitStatus, 0) << stopFirst;
    EXPECT_TRUE(result.terminalRestored) << stopFirst;
    EXPECT_EQ(dir.read("FILES.BBS"), listLine("A.MOD", "Alpha")) << stopFirst;
  }
}

// Runs `plant` in a child process as `uid`, with `gid` its only group, as
// an uploader makes links in an area: 0 when it did, 100 when privileges
// cannot be dropped here.
int asUploader(uid_t uid, gid_t gid, const std::function<bool()>& plant) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() != 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(100);
    _exit(plant() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool plantLink(const std::string& target, const std::string& path) {
  return symlink(target.c_str(), path.c_str()) == 0;
}

// The list a run, as root, writes for the area `sub` of `dir`.
std::string listOf(const TempDir& dir, const std::string& sub) {
  PlainRun run = testing::runPlain({target(dir, sub)}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  return dir.exists(sub + "/FILES.BBS") ? dir.read(sub + "/FILES.BBS") : "";
}

// The area and its files are given to the uploader with chown(), which
// needs root, as do the uploader's own links.
#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0)      \
  GTEST_SKIP() << "needs root to give the area and its files to other users"

#define SKIP_UNLESS_PLANTED(planting)                                           \
  if (int planted = (planting); planted != 0) {                                 \
    if (planted == 100) GTEST_SKIP() << "cannot drop privileges to another user here"; \
    FAIL() << "the uploader could not make the links";                          \
  }

TEST(HostileArea, ALinkInASetgidAreaReadsNothingWithTheGroupTheDirectoryGaveIt) {
  SKIP_UNLESS_ROOT();
  const UserIdentity* uploader = systemUserDatabase().identityOf(65534);
  if (uploader == nullptr) GTEST_SKIP() << "no user 65534 in /etc/passwd";
  if (std::find(uploader->groups.begin(), uploader->groups.end(), 4242u) != uploader->groups.end()) {
    GTEST_SKIP() << "user 65534 is in group 4242 here";
  }
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("shared/group.mod", "Group 4242 only");
  ASSERT_EQ(chown(dir.file("shared/group.mod").c_str(), 0, 4242), 0);
  chmod(dir.file("shared/group.mod").c_str(), 0640);
  dir.write("shared/public.mod", "Public");
  dir.write("area/A.MOD", "Alpha");
  ASSERT_EQ(chown(dir.file("area").c_str(), 65534, 4242), 0);
  ASSERT_EQ(chmod(dir.file("area").c_str(), 02775), 0);
  SKIP_UNLESS_PLANTED(asUploader(65534, 65534, [&] {
    return plantLink("../shared/group.mod", dir.file("area/GROUP.MOD")) &&
           plantLink("../shared/public.mod", dir.file("area/PUBLIC.MOD"));
  }));
  struct stat link;
  ASSERT_EQ(lstat(dir.file("area/GROUP.MOD").c_str(), &link), 0);
  ASSERT_EQ(link.st_gid, 4242u) << "the directory gives its group to what is made in it";
  EXPECT_EQ(listOf(dir, "area"), listLine("A.MOD", "Alpha") + listLine("PUBLIC.MOD", "Public"));
}

TEST(HostileArea, AChainOfLinksGoesOnlyAsFarAsTheOwnerOfEachLinkCould) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("root-only.mod", "Root only");
  chmod(dir.file("root-only.mod").c_str(), 0600);
  dir.write("public/song.mod", "Song");
  dir.write("area/A.MOD", "Alpha");
  dir.write("area/up/own.mod", "Own");
  ASSERT_EQ(chown(dir.file("area/up").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(dir.file("area/up/own.mod").c_str(), 65534, 65534), 0);
  chmod(dir.file("area/up/own.mod").c_str(), 0600);
  // Root's links into the uploader's directory, made before the uploader
  // makes what they lead to.
  ASSERT_TRUE(plantLink("up/thing.mod", dir.file("area/CHAIN.MOD")));
  ASSERT_TRUE(plantLink("up/legit.mod", dir.file("area/LEGIT.MOD")));
  ASSERT_TRUE(plantLink("up/mine.mod", dir.file("area/MINE.MOD")));
  SKIP_UNLESS_PLANTED(asUploader(65534, 65534, [&] {
    return plantLink(dir.file("root-only.mod"), dir.file("area/up/thing.mod")) &&
           plantLink("step.mod", dir.file("area/up/legit.mod")) &&
           plantLink(dir.file("public/song.mod"), dir.file("area/up/step.mod")) &&
           plantLink("own.mod", dir.file("area/up/mine.mod"));
  }));
  EXPECT_EQ(listOf(dir, "area"),
            listLine("A.MOD", "Alpha") + listLine("LEGIT.MOD", "Song") + listLine("MINE.MOD", "Own"));
}

TEST(HostileArea, ALinkIntoTheKernelsFileSystemsGetsNoLine) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("area/A.MOD", "Alpha");
  ASSERT_EQ(chown(dir.file("area").c_str(), 65534, 65534), 0);
  // The run's own process, and the kernel's state where this host has it.
  std::vector<std::string> targets = {"/proc/self/maps", "/proc/self/cmdline", "/proc/self/status"};
  for (const char* other : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/fs/cgroup/cgroup.controllers",
                            "/sys/fs/cgroup/unified/cgroup.procs", "/sys/fs/cgroup/pids/tasks"}) {
    struct stat info;
    if (stat(other, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IROTH)) targets.push_back(other);
  }
  SKIP_UNLESS_PLANTED(asUploader(65534, 65534, [&] {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (!plantLink(targets[i], dir.file("area/K" + std::to_string(i) + ".MOD"))) return false;
    }
    return true;
  }));
  EXPECT_EQ(listOf(dir, "area"), listLine("A.MOD", "Alpha"));
}

TEST(HostileArea, AChainOfMoreThanFortyLinksGetsNoLine) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("public/song.mod", "Song");
  dir.write("area/A.MOD", "Alpha");
  ASSERT_EQ(chown(dir.file("area").c_str(), 65534, 65534), 0);
  // The links after the first are hidden names: only the first is listed.
  auto chain = [&](const std::string& name, int links) {
    std::string hidden = "." + name + "-";
    for (int i = 0; i < links; ++i) {
      std::string from = i == 0 ? name : hidden + std::to_string(i);
      std::string to = i + 1 == links ? "../public/song.mod" : hidden + std::to_string(i + 1);
      if (!plantLink(to, dir.file("area/" + from))) return false;
    }
    return true;
  };
  SKIP_UNLESS_PLANTED(asUploader(65534, 65534, [&] { return chain("C40.MOD", 40) && chain("C41.MOD", 41); }));
  EXPECT_EQ(listOf(dir, "area"), listLine("A.MOD", "Alpha") + listLine("C40.MOD", "Song"));
}

TEST(HostileArea, AnOwnerWithoutAnEntryFollowsOnlyToWhatEverybodyMayRead) {
  SKIP_UNLESS_ROOT();
  uid_t stranger = 54321;
  while (systemUserDatabase().identityOf(stranger) != nullptr) ++stranger;
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("public/song.mod", "Song");
  dir.write("through/song.mod", "Through");
  chmod(dir.file("through").c_str(), 0711);
  dir.write("theirs/mine.mod", "Mine");
  ASSERT_EQ(chown(dir.file("theirs").c_str(), stranger, stranger), 0);
  ASSERT_EQ(chown(dir.file("theirs/mine.mod").c_str(), stranger, stranger), 0);
  chmod(dir.file("theirs/mine.mod").c_str(), 0600);
  dir.write("area/A.MOD", "Alpha");
  ASSERT_EQ(chown(dir.file("area").c_str(), stranger, stranger), 0);
  SKIP_UNLESS_PLANTED(asUploader(stranger, stranger, [&] {
    return plantLink("../public/song.mod", dir.file("area/PUBLIC.MOD")) &&
           plantLink("../through/song.mod", dir.file("area/THROUGH.MOD")) &&
           plantLink("../theirs/mine.mod", dir.file("area/MINE.MOD"));
  }));
  EXPECT_EQ(listOf(dir, "area"),
            listLine("A.MOD", "Alpha") + listLine("PUBLIC.MOD", "Song") + listLine("THROUGH.MOD", "Through"));
}

}  // namespace
}  // namespace klangix
