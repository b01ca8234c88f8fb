// --tree, driven as an operator drives it: the real binary over a real tree,
// with answers from a file or a pipe, in a pseudo-terminal, as another
// user, beside another run that holds a directory, and over a mount point.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/texts.h"
#include "dos/cp437.h"
#include "test_support/child_process.h"
#include "test_support/listing_line.h"
#include "test_support/screen.h"
#include "test_support/module_bytes.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::header;
using testing::PlainRun;
using testing::RunResult;
using testing::Screen;
using testing::TempDir;
using testing::TerminalSession;

// The program's texts are held in code page 437, while the expectations below are UTF-8, so both
// constants are converted once before they are compared or waited for.
const std::string kBanner = cp437ToUtf8(texts::kBanner);
const std::string kQuestion = cp437ToUtf8(texts::kListingExists);


// The smallest files these tests need to pass as modules. The four-byte tag at 1080 ends the MOD
// header at 1084 exactly; in the XM header the identification text is 17 bytes long, so the title
// starts at 17. The title matters because it reaches the list as the description.
std::string mod(const std::string& title) { return header(1084, {{0, title}, {1080, "M.K."}}); }
std::string xm(const std::string& title) {
  return header(80, {{0, "Extended Module: "}, {17, title}, {68, "\x06"}});
}

// The plain output as lines, the banner and the closing line end left off.
std::vector<std::string> linesOf(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // `<=` rather than `<`: the text after the last line end counts as a line even when it is empty.
  // "a\n" gives "a" and "", and empty output gives one empty line, both trimmed below.
  while (at <= output.size()) {
    std::size_t end = output.find('\n', at);
    // Without a further line end the rest is the last line; `at` then becomes size + 1, which ends
    // the loop.
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  if (!lines.empty() && lines.front() == kBanner) lines.erase(lines.begin());
  // Only one empty line is dropped, so a second blank line at the end of a run would still show up
  // in a comparison.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Compared as one text, so that a mismatch is reported by gtest as a difference of lines rather
// than as two long vectors.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A file base with a bit of everything a walk meets. Walk order, by the
// 8.3 names: the root, ALPHA, ALPHA/DEEP, EMPTY, GR?SSE (a long UTF-8 name),
// NOMODS, OMEGA; .hidden and link (to a directory outside) are passed by.
void makeTree(const TempDir& dir) {
  dir.write("tree/song.mod", mod("Wurzel"));
  dir.write("tree/Dreams.xm", xm("Traum"));
  dir.write("tree/README.TXT", "text");
  // The old lists in the root and in alpha are what make the walk ask: exactly two questions in
  // this tree, which the answers in the tests count on.
  dir.write("tree/FILES.BBS", "old root list\r\n");
  dir.write("tree/omega/Z.MOD", mod("Zet"));
  dir.write("tree/alpha/The Long Name.s3m", header(96, {{0, "Lang"}, {44, "SCRM"}}));
  dir.write("tree/alpha/FILES.BBS", "old alpha list\r\n");
  dir.write("tree/alpha/deep/B.MOD", mod("Tief"));
  dir.write("tree/alpha/deep/NOTES", "text");
  // The literal is split after \x9f because a hex escape takes every hex digit that follows, and
  // the "e" of the name would be read as one.
  dir.write("tree/Gr\xc3\xb6\xc3\x9f" "e Musik/C.XM", xm("Gross"));
  dir.write("tree/nomods/README.TXT", "text");
  // A list in a directory without modules: the walk must neither ask about it nor touch it.
  dir.write("tree/nomods/FILES.BBS", "README.TXT     descriptions of other files\r\n");
  dir.write("tree/.hidden/H.MOD", mod("Versteckt"));
  dir.write("outside/O.MOD", mod("Draussen"));
  std::filesystem::create_directories(dir.file("tree/empty"));
  // The target is relative to the link's own directory, tree, so it leads to the "outside" written
  // above. A walk that followed it would leave a list there.
  std::filesystem::create_directory_symlink("../outside", dir.file("tree/link"));
}

// In walk order, since the tests pair the lists and their line counts with these directories by
// index. The directories without a module, tree/empty and tree/nomods, are missing on purpose.
const std::vector<std::string> kListedDirectories = {"tree", "tree/alpha", "tree/alpha/deep",
                                                     "tree/Gr\xc3\xb6\xc3\x9f" "e Musik", "tree/omega"};

// What single runs write, directory by directory, each answered "j".
std::vector<std::string> singleRunLists(const std::vector<std::string>& options) {
  // A tree of its own, apart from those the walks change. The answer "j" is offered to every run,
  // but only the root and alpha have a list to be asked about.
  TempDir dir;
  makeTree(dir);
  std::vector<std::string> lists;
  for (const std::string& directory : kListedDirectories) {
    std::vector<std::string> arguments = options;
    arguments.push_back(directory + "/");
    PlainRun run = testing::runPlain(arguments, dir.path(), "j");
    EXPECT_EQ(run.exitStatus, 0) << directory << run.output;
    lists.push_back(dir.read(directory + "/FILES.BBS"));
  }
  return lists;
}

// All that an operator can see of a walk. It is compared whole between job counts, because reading
// ahead may change the timing but not the output, the lists or the exit status.
struct WalkOutcome {
  int exitStatus;
  std::string output;
  std::vector<std::string> lists;
};

bool operator==(const WalkOutcome& a, const WalkOutcome& b) {
  return a.exitStatus == b.exitStatus && a.output == b.output && a.lists == b.lists;
}

TEST(TreeWalk, WritesTheListsSingleRunsWriteAndLeavesTheRestAlone) {
  const std::vector<std::vector<std::string>> optionSets = {
      {}, {"-E", "-K"}, {"-U", "--more-formats"}, {"/e"}, {"--host-names"}, {"--host-names", "--utf8", "-E"}};
  for (const std::vector<std::string>& options : optionSets) {
    std::string shown;
    for (const std::string& option : options) shown += option + " ";
    std::vector<std::string> expected = singleRunLists(options);
    std::optional<WalkOutcome> first;
    for (const char* jobs : {"--jobs=1", "--jobs=2", "--jobs=64"}) {
      TempDir dir;
      makeTree(dir);
      std::vector<std::string> arguments = options;
      arguments.insert(arguments.end(), {"--tree", jobs, "tree"});
      // Two questions (the root and alpha): one byte each, none taken by
      // the key tests after the lines.
      PlainRun run = testing::runPlain(arguments, dir.path(), "jj");
      WalkOutcome outcome{run.exitStatus, run.output, {}};
      for (const std::string& directory : kListedDirectories) outcome.lists.push_back(dir.read(directory + "/FILES.BBS"));
      EXPECT_EQ(run.exitStatus, 0) << shown << jobs << run.output;
      EXPECT_EQ(outcome.lists, expected) << shown << jobs;
      EXPECT_EQ(dir.read("tree/nomods/FILES.BBS"), "README.TXT     descriptions of other files\r\n") << shown;
      for (const char* untouched : {"tree/empty/FILES.BBS", "tree/.hidden/FILES.BBS", "outside/FILES.BBS"}) {
        EXPECT_FALSE(dir.exists(untouched)) << shown << untouched;
      }
      if (!first) {
        first = outcome;
      } else {
        EXPECT_TRUE(outcome == *first) << shown << jobs << "\n" << run.output << "\n---\n" << first->output;
      }
    }
    ASSERT_TRUE(first);
    std::vector<std::string> lines = linesOf(first->output);
    std::vector<std::string> counts;
    for (const std::string& list : expected) {
      std::size_t n = 0;
      for (std::size_t at = list.find("\r\n"); at != std::string::npos; at = list.find("\r\n", at + 2)) ++n;
      counts.push_back(std::to_string(n) + (n == 1 ? " Zeile" : " Zeilen"));
    }
    std::vector<std::string> wanted = {
        "Verzeichnis tree",
        kQuestion,
        "tree: " + counts[0],
        "Verzeichnis tree/alpha",
        kQuestion,
        "tree/alpha: " + counts[1],
        "tree/alpha/deep: " + counts[2],
        "tree/empty: keine Module",
        "tree/Gr\xc3\xb6\xc3\x9f" "e Musik: " + counts[3],
        "tree/nomods: keine Module",
        "tree/omega: " + counts[4],
    };
    long total = 0;
    for (const std::string& n : counts) total += std::stol(n);  // the digits before the word
    wanted.push_back("7 Verzeichnisse, 5 Listen, " + std::to_string(total) + " Zeilen");
    EXPECT_EQ(joinedLines(lines), joinedLines(wanted)) << shown;
  }
}

// Names a list cannot hold are counted for the directory they are in.
TEST(TreeWalk, NamesTheListCannotHoldAreCountedForTheirDirectory) {
  TempDir dir;
  dir.write("tree/A.MOD", mod("Eins"));
  dir.write("tree/sub/b\x01.xm", xm("Zwei"));
  dir.write("tree/sub/c.xm", xm("Drei"));
  PlainRun run = testing::runPlain({"--tree", "--host-names", "tree"}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(joinedLines(linesOf(run.output)),
            joinedLines({"tree: 1 Zeile", "tree/sub: 1 Zeile",
                         "tree/sub: 1 Dateiname l\xC3\xA4sst sich in der Liste nicht schreiben.",
                         "2 Verzeichnisse, 2 Listen, 2 Zeilen"}));
  EXPECT_EQ(dir.read("tree/sub/FILES.BBS").substr(0, 5), "c.xm ");
}

TEST(TreeWalk, AnswersComeOneByteAQuestionFromAFile) {
  struct Case {
    std::string input;
    std::string root;   // what is left of the root's list
    std::string alpha;  // and of alpha's
    std::vector<std::string> outcomes;
  };
  const Case cases[] = {
      {"Jn", "", "old alpha list\r\n", {"tree/: 2 Zeilen", "tree/alpha: behalten"}},
      {"nJ", "old root list\r\n", "", {"tree/: behalten", "tree/alpha: 1 Zeile"}},
      {"j", "", "old alpha list\r\n", {"tree/: 2 Zeilen", "tree/alpha: behalten"}},  // then the end of input
      {"", "old root list\r\n", "old alpha list\r\n", {"tree/: behalten", "tree/alpha: behalten"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    makeTree(dir);
    // The directory as typed, separator and all.
    PlainRun run = testing::runPlain({"--tree", "tree/"}, dir.path(), c.input);
    EXPECT_EQ(run.exitStatus, 0) << c.input;
    std::string output = joinedLines(linesOf(run.output));
    for (const std::string& outcome : c.outcomes) {
      EXPECT_NE(output.find("\n" + outcome + "\n"), std::string::npos) << c.input << " " << outcome << "\n" << output;
    }
    if (c.root.empty()) {
      EXPECT_NE(dir.read("tree/FILES.BBS"), "old root list\r\n") << c.input;
    } else {
      EXPECT_EQ(dir.read("tree/FILES.BBS"), c.root) << c.input;
    }
    if (c.alpha.empty()) {
      EXPECT_NE(dir.read("tree/alpha/FILES.BBS"), "old alpha list\r\n") << c.input;
    } else {
      EXPECT_EQ(dir.read("tree/alpha/FILES.BBS"), c.alpha) << c.input;
    }
    // The directories without a question are listed whatever the input said.
    EXPECT_TRUE(dir.exists("tree/omega/FILES.BBS")) << c.input;
  }
}

void dropToNobody() {
  // The order matters: once the user id is given up, the process may no longer change its groups.
  // Status 100 tells the test that the switch failed, so that it can skip.
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
}

// A directory as another run holds it: flock() on a descriptor of it.
class HeldByAnotherRun {
 public:
  // A flock() lock belongs to the open file, so the run's own descriptor of the same directory
  // conflicts with this one. LOCK_NB makes a lock that is already taken fail the test instead of
  // hanging it.
  explicit HeldByAnotherRun(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing gives the lock up, so the object has to live until the run has ended.
  ~HeldByAnotherRun() { close(fd_); }

 private:
  int fd_;
};

TEST(TreeWalk, ReportsEachFailedDirectoryGoesOnAndExitsWithTheFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the tree to uid 65534 and walk it as that user";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("tree/A.MOD", mod("Wurzel"));
  dir.write("tree/locked/L.MOD", mod("Gesperrt"));
  dir.write("tree/locked/FILES.BBS", "old locked list\r\n");
  dir.write("tree/shut/S.MOD", mod("Zu"));
  dir.write("tree/shut/inner/I.MOD", mod("Innen"));
  dir.write("tree/zlast/Z.MOD", mod("Zuletzt"));
  // The walk runs as the uploader who owns the tree, but for one directory.
  std::filesystem::path tree = dir.file("tree");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
    ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(lchown(tree.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(dir.file("tree/shut").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dir.file("tree/shut").c_str(), 0700), 0);
  HeldByAnotherRun held(dir.file("tree/locked"));
  PlainRun run = testing::runPlain({"--tree", "tree"}, dir.path(), "", dropToNobody);
  if (run.exitStatus == 100) GTEST_SKIP() << "cannot drop privileges to uid 65534 here";
  EXPECT_EQ(run.exitStatus, 70) << run.output;
  EXPECT_EQ(joinedLines(linesOf(run.output)), joinedLines({
                                                  "tree: 1 Zeile",
                                                  "tree/locked: Error 70 at pgm-ctr: 13",
                                                  "tree/shut: Error 75 at pgm-ctr: 15",
                                                  "tree/zlast: 1 Zeile",
                                                  "4 Verzeichnisse, 2 Listen, 2 Zeilen",
                                              }));
  EXPECT_EQ(dir.read("tree/locked/FILES.BBS"), "old locked list\r\n");
  EXPECT_FALSE(dir.exists("tree/shut/FILES.BBS"));
  EXPECT_FALSE(dir.exists("tree/shut/inner/FILES.BBS"));
  EXPECT_TRUE(dir.exists("tree/zlast/FILES.BBS"));
}

// Polls `condition` until it holds; false after about 20 seconds.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether the walk has begun the list of `directory` ahead of its turn.
bool begunAhead(const TempDir& dir, const std::string& directory) {
  return testing::unfinishedListsIn(dir.file(directory)).size() == 1;
}

TEST(TreeWalk, ADirectoryThatVanishesBeforeItsTurnIsFailure76) {
  TempDir dir;
  dir.write("tree/asked/A.MOD", mod("Gefragt"));
  dir.write("tree/asked/FILES.BBS", "old\r\n");
  dir.write("tree/gone/G.MOD", mod("Weg"));
  dir.write("tree/kept/K.MOD", mod("Bleibt"));
  testing::ChildProcess child({"--tree", "--jobs=4", "tree"}, dir.path());
  ASSERT_TRUE(child.waitFor(kQuestion));
  // Gone after it was read ahead and its list begun there.
  ASSERT_TRUE(eventually([&] { return begunAhead(dir, "tree/gone"); }));
  std::filesystem::remove_all(dir.file("tree/gone"));
  child.send("j");
  testing::ChildResult result = child.finish();
  EXPECT_EQ(result.exitStatus, 76) << result.output;
  EXPECT_EQ(joinedLines(linesOf(result.output)), joinedLines({
                                                     "tree: keine Module",
                                                     "Verzeichnis tree/asked",
                                                     kQuestion,
                                                     "tree/asked: 1 Zeile",
                                                     "tree/gone: Error 76 at pgm-ctr: 15",
                                                     "tree/kept: 1 Zeile",
                                                     "4 Verzeichnisse, 2 Listen, 2 Zeilen",
                                                 }));
}

// Whether the clock that stamps changes has passed `stamp`: a change made
// now gets a later time.
bool pastTheTickOf(const timespec& stamp) {
  timespec resolution{};
  timespec now{};
  clock_getres(CLOCK_REALTIME_COARSE, &resolution);
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  auto nanoseconds = [](const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; };
  return nanoseconds(now) > nanoseconds(stamp) + nanoseconds(resolution);
}

TEST(TreeWalk, ADirectoryPutInThePlaceOfOneReadAheadIsListedInItsTurn) {
  TempDir dir;
  dir.write("tree/asked/A.MOD", mod("Gefragt"));
  dir.write("tree/asked/FILES.BBS", "old\r\n");
  dir.write("tree/swapped/OLD.MOD", mod("Alt"));
  dir.write("tree/zlater/Z.MOD", mod("Spaeter"));
  // Two jobs read one directory ahead at a time, in walk order: once the
  // one after it has its list begun, the swapped one is read and noted.
  testing::ChildProcess child({"--tree", "--jobs=2", "tree"}, dir.path());
  ASSERT_TRUE(child.waitFor(kQuestion));
  ASSERT_TRUE(eventually([&] { return begunAhead(dir, "tree/zlater"); }));
  struct stat noted{};
  ASSERT_EQ(stat(dir.file("tree/swapped").c_str(), &noted), 0);
  // A change within the same tick of the clock leaves no trace in its times.
  ASSERT_TRUE(eventually([&] { return pastTheTickOf(noted.st_ctim); }));
  std::filesystem::rename(dir.file("tree/swapped"), dir.file("moved"));
  dir.write("tree/swapped/NEW.MOD", mod("Neu"));
  child.send("j");
  testing::ChildResult result = child.finish();
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(dir.read("tree/swapped/FILES.BBS"), testing::listLine("NEW.MOD", "Neu"));
  // The one moved away keeps nothing of the walk's.
  EXPECT_FALSE(dir.exists("moved/FILES.BBS"));
  EXPECT_EQ(testing::unfinishedListsIn(dir.file("moved")), std::vector<std::string>{});
  EXPECT_EQ(testing::runPlain({"moved/"}, dir.path(), "").exitStatus, 0) << "still locked";
}

TEST(TreeWalk, AListAnotherProgramPutsThereBeforeTheTurnStaysAndItsFailureComesInOrder) {
  TempDir dir;
  dir.write("tree/asked/A.MOD", mod("Gefragt"));
  dir.write("tree/asked/FILES.BBS", "old\r\n");
  dir.write("tree/beaten/B.MOD", mod("Zuvor"));
  dir.write("tree/calm/C.MOD", mod("Ruhig"));
  testing::ChildProcess child({"--tree", "--jobs=4", "tree"}, dir.path());
  ASSERT_TRUE(child.waitFor(kQuestion));
  ASSERT_TRUE(eventually([&] { return begunAhead(dir, "tree/beaten"); }));
  dir.write("tree/beaten/FILES.BBS", "another program's\r\n");
  child.send("j");
  testing::ChildResult result = child.finish();
  EXPECT_EQ(result.exitStatus, 70) << result.output;
  EXPECT_EQ(joinedLines(linesOf(result.output)), joinedLines({
                                                     "tree: keine Module",
                                                     "Verzeichnis tree/asked",
                                                     kQuestion,
                                                     "tree/asked: 1 Zeile",
                                                     "tree/beaten: Error 70 at pgm-ctr: 44",
                                                     "tree/calm: 1 Zeile",
                                                     "4 Verzeichnisse, 2 Listen, 2 Zeilen",
                                                 }));
  EXPECT_EQ(dir.read("tree/beaten/FILES.BBS"), "another program's\r\n");
  EXPECT_EQ(testing::unfinishedListsIn(dir.file("tree/beaten")), std::vector<std::string>{});
  EXPECT_EQ(dir.read("tree/calm/FILES.BBS"), testing::listLine("C.MOD", "Ruhig"));
}

TEST(TreeWalk, ListsBegunAheadShowNoneBeforeTheirTurnAndLeaveNoneBehind) {
  TempDir dir;
  for (char c : {'A', 'B', 'C'}) dir.write(std::string("tree/asked/") + c + ".MOD", mod(std::string(1, c)));
  dir.write("tree/asked/FILES.BBS", "old\r\n");
  dir.write("tree/later/L.MOD", mod("Spaeter"));
  auto leftBehind = [&] {
    std::vector<std::string> left;
    for (const char* directory : {"tree", "tree/asked", "tree/later"}) {
      for (const std::string& name : testing::unfinishedListsIn(dir.file(directory))) left.push_back(name);
    }
    return left;
  };
  {
    TerminalSession session({"--tree", "--jobs=4", "tree"}, dir.path());
    ASSERT_TRUE(session.waitFor(kQuestion));
    ASSERT_TRUE(eventually([&] { return begunAhead(dir, "tree/later"); }));
    EXPECT_FALSE(dir.exists("tree/later/FILES.BBS"));
    // Locked since, as in its turn.
    PlainRun second = testing::runPlain({"tree/later/"}, dir.path(), "");
    EXPECT_EQ(second.exitStatus, 70) << second.output;
    EXPECT_FALSE(dir.exists("tree/later/FILES.BBS"));
    session.type("n");
    RunResult result = session.finish();
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(dir.read("tree/asked/FILES.BBS"), "old\r\n");
    EXPECT_EQ(dir.read("tree/later/FILES.BBS"), testing::listLine("L.MOD", "Spaeter"));
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
  // A walk that ends before the turn comes: ESC after the first line
  // (0), or a signal at the question.
  for (int ending : {0, SIGTERM, SIGINT, SIGHUP}) {
    std::filesystem::remove(dir.file("tree/later/FILES.BBS"));
    TerminalSession session({"--tree", "--jobs=4", "tree"}, dir.path());
    ASSERT_TRUE(session.waitFor(kQuestion));
    ASSERT_TRUE(eventually([&] { return begunAhead(dir, "tree/later"); })) << ending;
    if (ending == 0) {
      ASSERT_TRUE(session.waitForKeyRead());
      session.type("j\x1b");
    } else {
      session.sendSignal(ending);
    }
    RunResult result = session.finish();
    EXPECT_EQ(result.exitStatus, ending == 0 ? 0 : -1) << ending << result.output;
    EXPECT_EQ(result.signal, ending) << ending;
    EXPECT_FALSE(dir.exists("tree/later/FILES.BBS")) << ending;
    EXPECT_EQ(leftBehind(), std::vector<std::string>{}) << ending;
    // Its lock went with the run.
    EXPECT_EQ(testing::runPlain({"tree/later/"}, dir.path(), "").exitStatus, 0) << ending;
  }
}

TEST(TreeWalk, EscOnATerminalStopsTheWalkAfterTheCurrentLine) {
  TempDir dir;
  dir.write("tree/README.TXT", "no module");
  dir.write("tree/alocked/L.MOD", mod("Gesperrt"));
  // Eight modules, so that lines are still to come when ESC is seen after the first.
  for (char c = 'A'; c <= 'H'; ++c) dir.write(std::string("tree/basked/") + c + ".MOD", mod(std::string(1, c)));
  dir.write("tree/basked/FILES.BBS", "old\r\n");
  dir.write("tree/clater/C.MOD", mod("Spaeter"));
  HeldByAnotherRun held(dir.file("tree/alocked"));
  TerminalSession session({"--tree", "tree"}, dir.path());
  ASSERT_TRUE(session.waitFor(kQuestion));
  ASSERT_TRUE(session.waitForKeyRead());
  // The answer and ESC at once: ESC waits for the first line's key test.
  session.type("j\x1b");
  RunResult result = session.finish();
  // Stopping is no failure of its own: the status is that of "alocked", which failed before.
  EXPECT_EQ(result.exitStatus, 70);
  EXPECT_TRUE(result.terminalRestored);
  EXPECT_EQ(dir.read("tree/basked/FILES.BBS"), "A.MOD          A\r\n");
  EXPECT_FALSE(dir.exists("tree/clater/FILES.BBS"));
  Screen screen(result.output);
  EXPECT_EQ(screen.line(1), kBanner);
  // The root's "keine Module" does not appear, as a terminal shows only failures, questions and
  // stops beside the status line. Each such line takes the status line's place, and the final
  // counts are the tree, alocked and basked.
  EXPECT_EQ(screen.line(2), "tree/alocked: Error 70 at pgm-ctr: 13");
  EXPECT_EQ(screen.line(3), "Verzeichnis tree/basked");
  EXPECT_EQ(screen.line(4), kQuestion);
  EXPECT_EQ(screen.line(5), "tree/basked: " + cp437ToUtf8(texts::kStopped));
  EXPECT_EQ(screen.line(6), "Verzeichnisse: 3  Listen: 1  Zeilen: 1");
  EXPECT_EQ(screen.line(7), "");
  EXPECT_EQ(screen.cursorRow(), 7);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(TreeWalk, OnATerminalOneStatusLineCountsInPlace) {
  TempDir dir;
  dir.write("tree/A.MOD", mod("Eins"));
  dir.write("tree/B.MOD", mod("Zwei"));
  dir.write("tree/sub/C.MOD", mod("Drei"));
  dir.write("tree/sub/FILES.BBS", "old\r\n");
  dir.write("tree/sub/more/D.MOD", mod("Vier"));
  dir.write("tree/none/README.TXT", "text");
  TerminalSession session({"--tree", "tree"}, dir.path());
  ASSERT_TRUE(session.waitFor(kQuestion));
  session.type("n");
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 0);
  Screen screen(result.output);
  EXPECT_EQ(screen.line(2), "Verzeichnis tree/sub");
  EXPECT_EQ(screen.line(3), kQuestion);
  // Four directories are tree, none, sub and sub/more. The lists are those of tree and more, with
  // A, B and D as their three lines; the kept list of sub adds nothing.
  EXPECT_EQ(screen.line(4), "Verzeichnisse: 4  Listen: 2  Zeilen: 3");
  EXPECT_EQ(screen.line(5), "");
  EXPECT_EQ(screen.cursorRow(), 5);
  EXPECT_EQ(screen.colourAt(4, 1), 3);
  EXPECT_EQ(dir.read("tree/sub/FILES.BBS"), "old\r\n");
  // Keeping a list skips only that directory's list; the walk still goes on below it.
  EXPECT_TRUE(dir.exists("tree/sub/more/FILES.BBS"));
}

TEST(TreeWalk, OpenFilesDoNotGrowWithTheTree) {
  TempDir dir;
  for (int i = 0; i < 120; ++i) dir.write("tree/d" + std::to_string(i) + "/A.MOD", mod("Eins"));
  // Fewer descriptors than directories: each must be let go in its turn.
  PlainRun run = testing::runPlain({"--tree", "tree"}, dir.path(), "", [] {
    // The hard limit is lowered along with the soft one, so that an ordinary process cannot raise
    // it again.
    rlimit limit{32, 32};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(101);
  });
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // The root is the 121st directory and holds no module itself, hence one list fewer than
  // directories.
  EXPECT_TRUE(run.output.ends_with("121 Verzeichnisse, 120 Listen, 120 Zeilen\n")) << run.output;
}

TEST(TreeWalk, AFileSystemMountedInsideTheTreeIsNotEntered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs inside the tree";
  TempDir dir;
  dir.write("tree/A.MOD", mod("Eins"));
  dir.write("tree/mnt/UNDER.MOD", mod("Darunter"));
  dir.write("tree/zlast/Z.MOD", mod("Zuletzt"));
  std::string mountPoint = dir.file("tree/mnt");
  // A private mount namespace: the mount goes with the run, whatever happens.
  PlainRun run = testing::runPlain({"--tree", "tree"}, dir.path(), "", [mountPoint] {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, nullptr) != 0) {
      _exit(101);
    }
    int fd = open((mountPoint + "/ON.MOD").c_str(), O_WRONLY | O_CREAT, 0644);
    std::string bytes = mod("Drauf");
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(101);
    close(fd);
  });
  if (run.exitStatus == 101) GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(joinedLines(linesOf(run.output)), joinedLines({
                                                  "tree: 1 Zeile",
                                                  "tree/zlast: 1 Zeile",
                                                  "2 Verzeichnisse, 2 Listen, 2 Zeilen",
                                              }));
  EXPECT_FALSE(dir.exists("tree/mnt/FILES.BBS"));
}

TEST(TreeWalk, OneOfAKindIsCountedInTheSingular) {
  TempDir dir;
  dir.write("tree/A.MOD", mod("Eins"));
  PlainRun run = testing::runPlain({"--tree", "tree"}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(joinedLines(linesOf(run.output)), joinedLines({"tree: 1 Zeile", "1 Verzeichnis, 1 Liste, 1 Zeile"}));
}

// Any byte that acts on a terminal (FF and VT move the cursor, SO switches
// to the line-drawing set) shows as "?", in a log as on the screen.
TEST(TreeWalk, ControlBytesInNamesShowAsQuestionMarks) {
  TempDir dir;
  std::vector<std::string> names;
  for (int byte = 1; byte < 0x20; ++byte) names.push_back("c" + std::string(1, static_cast<char>(byte)) + "X");
  names.push_back("c\x7f" "X");
  names.push_back("c\xc2\x85" "X");  // NEL
  names.push_back("c\xc2\x9b" "X");  // CSI
  names.push_back("c\xff" "X");       // no UTF-8: shown as its code page 437 letter
  for (const std::string& name : names) dir.write("tree/" + name + "/A.MOD", mod("Eins"));
  // Every byte but the line end, and every C1 control, that reached the output.
  auto controls = [](const std::string& output) {
    std::string found;
    for (std::size_t i = 0; i < output.size(); ++i) {
      auto byte = static_cast<unsigned char>(output[i]);
      bool c1 = byte == 0xC2 && i + 1 < output.size() && (static_cast<unsigned char>(output[i + 1]) & 0xE0) == 0x80;
      if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) found += std::to_string(byte) + " ";
    }
    return found;
  };

  PlainRun run = testing::runPlain({"--tree", "tree"}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(controls(run.output), "");
  std::vector<std::string> lines = linesOf(run.output);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "tree/c?X: 1 Zeile"), static_cast<long>(names.size()) - 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "tree/c\u00a0X: 1 Zeile"), 1);  // 0xFF is NBSP in 437

  // On a terminal the directories that fail show their names.
  for (const std::string& name : names) std::filesystem::remove(dir.file("tree/" + name + "/FILES.BBS"));
  std::vector<std::unique_ptr<HeldByAnotherRun>> held;
  for (const char* name : {"c\x0c" "X", "c\x0b" "X", "c\x0e" "X", "c\x1b" "X", "c\x7f" "X", "c\xc2\x9b" "X"}) {
    held.push_back(std::make_unique<HeldByAnotherRun>(dir.file(std::string("tree/") + name)));
  }
  TerminalSession session({"--tree", "tree"}, dir.path());
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 70);
  // The program's own sequences are CSI ... letter; nothing else may act.
  std::string withoutSequences;
  for (std::size_t i = 0; i < result.output.size(); ++i) {
    if (result.output.compare(i, 2, "\x1b[") == 0) {
      i += 2;
      while (i < result.output.size() && !(result.output[i] >= '@' && result.output[i] <= '~')) ++i;
      continue;
    }
    if (result.output[i] != '\r') withoutSequences += result.output[i];
  }
  EXPECT_EQ(controls(withoutSequences), "");
  Screen screen(result.output);
  int failures = 0;
  for (int row = 1; row <= 24; ++row) failures += screen.line(row) == "tree/c?X: Error 70 at pgm-ctr: 13";
  EXPECT_EQ(failures, 6) << result.output;
}

// A chain of `depth` directories "d" below `top`, made one level at a time
// through descriptors (no path of the host is that long), with `bottom`
// written at its foot; gives the foot's descriptor.
int makeChain(const std::string& top, int depth, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(top);
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    mkdirat(fd, "d", 0755);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0 || write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE();
  if (file >= 0) close(file);
  return fd;
}

std::string readAt(int directoryFd, const char* name) {
  int fd = openat(directoryFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(none)";
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

struct Measured {
  int exitStatus = -1;
  long peakKilobytes = 0;
};

// The binary with no input and its output thrown away (a log of such a
// tree is as long as its paths make it), under the limits cron gives: the
// descriptors, and where no sanitizer reserves address space of its own,
// 300 MB of it.
Measured walkQuietly(const std::string& directory, const std::string& tree) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    rlimit descriptors{1024, 1024};
    setrlimit(RLIMIT_NOFILE, &descriptors);
#ifndef KLANGIX_SANITIZED
    rlimit space{300000ul * 1024, 300000ul * 1024};
    setrlimit(RLIMIT_AS, &space);
#endif
    if (chdir(directory.c_str()) != 0) _exit(125);
    execl(KLANGIX_BINARY, KLANGIX_BINARY, "--tree", tree.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// One long chain of directories, as an uploader makes one in seconds: the
// walk reaches its foot within the descriptors and the memory cron leaves
// it, and needs memory in proportion to the depth, not its square.
TEST(DeepTree, AChainOfAnyDepthIsWalkedWithinFewDescriptorsAndLittleMemory) {
  TempDir dir;
  std::map<int, long> peak;
  for (int depth : {2500, 10000}) {
    std::string tree = "chain" + std::to_string(depth);
    int foot = makeChain(dir.file(tree), depth, "A.MOD", mod("Ganz unten"));
    Measured run = walkQuietly(dir.path(), tree);
    EXPECT_EQ(run.exitStatus, 0) << depth;
    EXPECT_EQ(readAt(foot, "FILES.BBS"), testing::listLine("A.MOD", "Ganz unten")) << depth;
    close(foot);
    peak[depth] = run.peakKilobytes;
  }
  // Four times the depth: about four times the memory at most (a square
  // would be sixteen), with room for what any run needs.
  EXPECT_LT(peak[10000], 6 * peak[2500]) << peak[2500] << " KB, then " << peak[10000] << " KB";
}

// Deep below an ancestor that the walk let go of, that ancestor is renamed,
// or moved to another parent: climbing back, the walk finds it changed,
// says so for it (76) and goes on with what it can still reach.
TEST(DeepTree, AnAncestorRenamedOrMovedWhileTheWalkIsDeepBelowIsFailure76) {
  for (bool moved : {false, true}) {
    TempDir dir;
    int foot = makeChain(dir.file("tree/chain"), 100, "A.MOD", mod("Unten"));
    ASSERT_EQ(write(openat(foot, "FILES.BBS", O_WRONLY | O_CREAT | O_CLOEXEC, 0644), "old\r\n", 5), 5);
    dir.write("tree/zlast/Z.MOD", mod("Zuletzt"));
    testing::ChildProcess child({"--tree", "tree", "--jobs=1"}, dir.path());
    ASSERT_TRUE(child.waitFor(kQuestion));
    std::string third = dir.file("tree/chain/d/d/d");
    ASSERT_EQ(std::rename(third.c_str(), dir.file(moved ? "tree/moved" : "tree/chain/d/d/x").c_str()), 0);
    child.send("j");
    testing::ChildResult result = child.finish();
    EXPECT_EQ(result.exitStatus, 76) << moved;
    EXPECT_EQ(readAt(foot, "FILES.BBS"), testing::listLine("A.MOD", "Unten")) << moved;
    close(foot);
    EXPECT_NE(result.output.find("\ntree/chain/d/d/d: Error 76 at pgm-ctr: 15\n"), std::string::npos) << moved;
    EXPECT_EQ(result.output.find("Error "), result.output.rfind("Error ")) << moved;
    EXPECT_TRUE(result.output.ends_with("tree/zlast: 1 Zeile\n103 Verzeichnisse, 2 Listen, 2 Zeilen\n"))
        << moved << result.output.substr(result.output.size() > 300 ? result.output.size() - 300 : 0);
  }
}

// A bind mount of the tree into itself is a loop: passed by without a word,
// as a link is, so that no directory is walked twice on one way down; and
// whatever the jobs, the walk writes the same.
TEST(TreeWalk, ADirectoryAlreadyOnTheWayDownIsPassedBy) {
  if (std::system("unshare --user --map-root-user --mount true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "SKIPPED: this kernel or sandbox allows no user and mount namespaces";
  }
  TempDir dir;
  dir.write("tree/A.MOD", mod("Oben"));
  dir.write("tree/sub/B.MOD", mod("Mitte"));
  dir.write("tree/sub/loop/.keep", "");
  dir.write("tree/zlast/Z.MOD", mod("Zuletzt"));
  std::string outputs;
  for (const char* jobs : {"--jobs=1", "--jobs=64"}) {
    std::string script = "cd '" + dir.path() + "' && mount --bind tree tree/sub/loop && '" KLANGIX_BINARY
                         "' --tree tree " + jobs + " </dev/null > out.txt 2>&1; echo $? > status.txt";
    std::ofstream(dir.file("script.sh")) << script;
    ASSERT_EQ(std::system(("unshare --user --map-root-user --mount sh '" + dir.file("script.sh") + "'").c_str()), 0);
    if (!dir.exists("status.txt")) GTEST_SKIP() << "SKIPPED: the bind mount was refused";
    EXPECT_EQ(dir.read("status.txt"), "0\n") << jobs << dir.read("out.txt");
    EXPECT_EQ(joinedLines(linesOf(dir.read("out.txt"))), joinedLines({
                                                            "tree: 1 Zeile",
                                                            "tree/sub: 1 Zeile",
                                                            "tree/zlast: 1 Zeile",
                                                            "3 Verzeichnisse, 3 Listen, 3 Zeilen",
                                                        }))
        << jobs;
    std::remove(dir.file("status.txt").c_str());
    for (const char* list : {"tree/FILES.BBS", "tree/sub/FILES.BBS", "tree/zlast/FILES.BBS"}) {
      std::remove(dir.file(list).c_str());
    }
  }
}

}  // namespace
}  // namespace klangix
