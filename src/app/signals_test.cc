// Signals, stops and keys at the exact moments that are otherwise a few
// microseconds wide: the whole program runs in a child of this process,
// and a test point inside it acts right then.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/run_program.h"
#include "base/texts.h"
#include "platform/file_system.h"
#include "platform/test_point.h"
#include "test_support/listing_line.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::listLine;
using testing::TempDir;

// What the child does at its test point; set in the child before the run.
struct Action {
  Action() = default;
  Action(TestPoint at, std::vector<int> raised, std::string keys = {})
      : point(at), signals(std::move(raised)), typed(std::move(keys)) {}
  TestPoint point = TestPoint::kRecordWritten;
  std::vector<int> signals;  // raised in this order
  std::string typed;         // typed at the terminal
  std::function<void()> act;  // done before the signals are raised
  // Where set, called at every point, on whichever thread, instead.
  std::function<void(TestPoint)> atEveryPoint;
  bool held = false;          // then waits until the test releases it
  bool done = false;
};
// Never destroyed: the run's exit runs the destructors while the thread
// that watches for stops may still be acting at its point.
Action& action = *new Action;
// Shared with the children: a held child spins on it, running, as a busy
// run is when a signal comes.
volatile sig_atomic_t* released = nullptr;
int terminalMaster = -1;  // the child's copy, for typing
int reports = -1;         // the child tells the test that the point was reached

void actAtTestPoint(TestPoint point) {
  if (action.atEveryPoint) {
    action.atEveryPoint(point);
    return;
  }
  if (point != action.point || action.done) return;
  action.done = true;
  if (reports >= 0) {
    char reached = 'p';
    if (write(reports, &reached, 1) != 1) _exit(98);
  }
  if (!action.typed.empty()) {
    if (write(terminalMaster, action.typed.data(), action.typed.size()) < 0) _exit(98);
    // The terminal handles the byte on its own time: wait until it is
    // either input or a signal.
    pollfd input{0, POLLIN, 0};
    poll(&input, 1, 60000);
  }
  if (action.act) action.act();
  for (int signalNumber : action.signals) raise(signalNumber);
  if (action.held) {
    while (*released == 0) {
    }
  }
}

[[noreturn]] void runProgramHere(std::vector<std::string> arguments) {
  forgetDirectoryViews();
  std::vector<char*> argv;
  std::string program = "klangix";
  argv.push_back(program.data());
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  testPointReached = actAtTestPoint;
  runProgram(static_cast<int>(arguments.size()) + 1, argv.data());
  _exit(99);  // runProgram never returns
}

struct Ending {
  int exitStatus = -1;
  int signal = 0;
  bool stopped = false;  // the job stopped and was left so
};

Ending endingOf(int status) {
  Ending ending;
  if (WIFEXITED(status)) ending.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  return ending;
}

// The program with input from /dev/null and output to /dev/null, started
// with `ignored` ignored, as a shell may start it.
Ending runPlainHere(const std::vector<std::string>& arguments, const Action& at, int ignored = 0) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    testing::startWithDefaultSignals();
    if (ignored != 0) signal(ignored, SIG_IGN);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    action = at;
    runProgramHere(arguments);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return endingOf(status);
}

// A run held at its first record, with input and output /dev/null, in a
// process group of its own under this process, so that a SIGTSTP stops
// it as it stops a job (the default stop is dropped in a group without a
// parent elsewhere in the session).
class HeldRun {
 public:
  // On a terminal, the run has it to give back before each stop: the
  // pseudo-terminal is its input, though not its controlling terminal.
  HeldRun(const std::string& directory, bool onATerminal) {
    if (onATerminal && openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    if (released == nullptr) {
      void* shared = mmap(nullptr, sizeof *released, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      if (shared == MAP_FAILED) throw std::runtime_error("mmap");
      released = static_cast<volatile sig_atomic_t*>(shared);
    }
    *released = 0;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      testing::startWithDefaultSignals();
      setpgid(0, 0);
      close(pipeEnds[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(slave_ >= 0 ? slave_ : null, 0);
      dup2(null, 1);
      reports = pipeEnds[1];
      action = Action{TestPoint::kRecordWritten, {}};
      action.held = true;
      runProgramHere({directory});
    }
    close(pipeEnds[1]);
    char reached = 0;
    bool held = read(pipeEnds[0], &reached, 1) == 1;
    close(pipeEnds[0]);
    if (!held) throw std::runtime_error("the run never reached its first record");
  }
  ~HeldRun() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  pid_t pid() const { return pid_; }
  // Whether the run is stopped now; waits for it to stop or end.
  bool waitStopped() {
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    ended_ = true;
    return false;
  }
  // Lets the run go on and waits for its end; false if it stops instead.
  // No continue follows, so a stop now is one for good.
  bool releaseAndEnd() {
    *released = 1;
    bool stopped = waitStopped();
    return !stopped && ended_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int master_ = -1;
  int slave_ = -1;
};

long long nowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The program on a pseudo-terminal of its own. As a job, it runs in a
// process group of its own in the terminal's foreground under a parent
// that waits for it as a shell does, so that SIGTSTP stops it; that parent
// reports a job left stopped by exiting with kLeftStopped.
class TerminalChild {
 public:
  static constexpr int kLeftStopped = 97;

  TerminalChild(const std::vector<std::string>& arguments, const Action& at, bool asJob) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    tcgetattr(slave_, &before_);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      testing::startWithDefaultSignals();
      close(pipeEnds[0]);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      terminalMaster = master_;
      reports = pipeEnds[1];
      action = at;
      if (asJob) becomeJob();
      runProgramHere(arguments);
    }
    close(pipeEnds[1]);
    reports_ = pipeEnds[0];
  }
  ~TerminalChild() {
    if (pid_ > 0 && !ended_) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
    close(reports_);
  }

  bool waitFor(const std::string& text) {
    long long deadline = nowMilliseconds() + 60000;
    while (output_.find(text) == std::string::npos && nowMilliseconds() < deadline) pump(50);
    return output_.find(text) != std::string::npos;
  }
  // Until the child's test point has been reached.
  bool waitForTestPoint() {
    pollfd reached{reports_, POLLIN, 0};
    long long deadline = nowMilliseconds() + 60000;
    while (nowMilliseconds() < deadline) {
      pump(0);
      if (poll(&reached, 1, 20) == 1) return true;
    }
    return false;
  }
  void type(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("typing failed");
    }
  }
  termios modes() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }
  bool answering() const { return (modes().c_lflag & (ISIG | ICANON | ECHO)) == 0; }
  int foregroundProcessGroup() const { return tcgetpgrp(master_); }
  const std::string& output() const { return output_; }
  // Whether the child has ended already, without waiting for it.
  bool ended() {
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  Ending finish() {
    long long deadline = nowMilliseconds() + 60000;
    while (!ended() && nowMilliseconds() < deadline) pump(20);
    if (!ended_) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
    }
    while (pump(20)) {
    }
    return endingOf(status_);
  }
  bool terminalAsBefore() const {
    termios after = modes();
    return after.c_iflag == before_.c_iflag && after.c_oflag == before_.c_oflag &&
           after.c_lflag == before_.c_lflag && std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc) == 0;
  }

 private:
  // In the child: the shell's part. Returns in the job.
  static void becomeJob() {
    pid_t job = fork();
    if (job > 0) {
      setpgid(job, job);
      tcsetpgrp(0, job);
      int status = 0;
      while (waitpid(job, &status, WUNTRACED) != job) {
      }
      if (WIFSTOPPED(status)) {
        kill(job, SIGKILL);
        waitpid(job, &status, 0);
        _exit(kLeftStopped);
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    setpgid(0, 0);
    while (tcgetpgrp(0) != getpgrp()) usleep(1000);
  }

  bool pump(int timeoutMilliseconds) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMilliseconds) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  int reports_ = -1;
  pid_t pid_ = -1;
  termios before_{};
  std::string output_;
  bool ended_ = false;
  int status_ = 0;
};

void writeArea(const TempDir& dir) {
  for (const char* name : {"A.MOD", "B.MOD", "C.MOD"}) dir.write(name, std::string("Title of ") + name);
}

TEST(Signals, SignalsDuringARecordWaitForItAndTheFirstDecides) {
  const std::vector<std::vector<int>> sequences = {
      {SIGINT, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGINT}, {SIGHUP, SIGINT, SIGTERM}, {SIGTERM, SIGQUIT}};
  for (const std::vector<int>& sequence : sequences) {
    TempDir dir;
    writeArea(dir);
    Action at{TestPoint::kRecordWritten, sequence};  // as the first record is written
    Ending ending = runPlainHere({dir.path() + "/"}, at);
    EXPECT_EQ(ending.signal, sequence.front()) << ending.exitStatus;
    // The run ends as the first signal asked, and leaves no list where
    // there was none, nor the one it was writing.
    EXPECT_FALSE(dir.exists("FILES.BBS")) << sequence.size();
    EXPECT_TRUE(testing::unfinishedListsIn(dir.path()).empty()) << sequence.size();
  }
}

// A continue raised as the stop is noticed stands in for one that comes
// right after the SIGTSTP; one raised with the terminal given back, for
// one that comes just before the stop would take effect.
TEST(Signals, AStopWithAContinueAtAnyPointOfItsHandlingLeavesTheRunGoing) {
  for (TestPoint point : {TestPoint::kStopNoticed, TestPoint::kStopping}) {
    SCOPED_TRACE(static_cast<int>(point));
    TempDir dir;
    writeArea(dir);
    dir.write("FILES.BBS", "old list");
    Action at{point, {SIGCONT}};
    TerminalChild child({dir.path() + "/"}, at, true);
    ASSERT_TRUE(child.waitFor(std::string(texts::kListingExists.substr(0, 20))));
    long long deadline = nowMilliseconds() + 60000;
    while (!child.answering() && nowMilliseconds() < deadline) usleep(1000);
    ASSERT_TRUE(child.answering());
    kill(-child.foregroundProcessGroup(), SIGTSTP);
    ASSERT_TRUE(child.waitForTestPoint());
    // The run goes on in the question's mode, or its shell reports it left
    // stopped.
    while (!child.answering() && !child.ended() && nowMilliseconds() < deadline) usleep(1000);
    child.type("n");
    Ending ending = child.finish();
    EXPECT_NE(ending.exitStatus, TerminalChild::kLeftStopped) << "the run was left stopped";
    EXPECT_EQ(ending.exitStatus, 0) << child.output();
    EXPECT_TRUE(child.terminalAsBefore());
    EXPECT_EQ(dir.read("FILES.BBS"), "old list");
  }
}

TEST(Signals, AStopStopsOnceAndTheContinueAfterItEndsIt) {
  for (bool onATerminal : {false, true}) {
    TempDir dir;
    writeArea(dir);
    HeldRun run(dir.path() + "/", onATerminal);
    kill(run.pid(), SIGTSTP);
    ASSERT_TRUE(run.waitStopped()) << onATerminal;
    kill(run.pid(), SIGCONT);
    EXPECT_TRUE(run.releaseAndEnd()) << "the run stopped a second time " << onATerminal;
    EXPECT_EQ(dir.read("FILES.BBS").size(), 3 * listLine("A.MOD", "Title of A.MOD").size());
  }
}

// The order in which the kernel hands the two signals to the run is not
// ours to choose: with the continue from 0 to 80 microseconds after the
// stop, every order comes up in a few hundred pairs.
TEST(Signals, AStopAndAContinueBackToBackNeverLeaveTheRunStopped) {
  for (bool onATerminal : {false, true}) {
    TempDir dir;
    writeArea(dir);
    for (int pair = 0; pair < 300; ++pair) {
      unlink(dir.file("FILES.BBS").c_str());  // or the run would ask first
      HeldRun run(dir.path() + "/", onATerminal);
      kill(run.pid(), SIGTSTP);
      auto sent = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - sent < std::chrono::microseconds(2 * (pair % 40))) {
      }
      kill(run.pid(), SIGCONT);
      ASSERT_TRUE(run.releaseAndEnd()) << "left stopped after pair " << pair << (onATerminal ? " on a terminal" : "");
    }
    EXPECT_EQ(dir.read("FILES.BBS").size(), 3 * listLine("A.MOD", "Title of A.MOD").size());
  }
}

TEST(Signals, AContinueAsTheTerminalIsGivenBackLeavesItGivenBack) {
  TempDir dir;
  writeArea(dir);
  Action at{TestPoint::kTerminalGivenBack, {SIGCONT}};
  TerminalChild child({dir.path() + "/"}, at, false);
  Ending ending = child.finish();
  EXPECT_EQ(ending.exitStatus, 0);
  EXPECT_TRUE(child.terminalAsBefore()) << "modes " << std::hex << child.modes().c_lflag;
  EXPECT_EQ(dir.read("FILES.BBS").size(), 3 * listLine("A.MOD", "Title of A.MOD").size());
}

TEST(Signals, CtrlCTheMomentTheQuestionShowsIsItsAnswer) {
  TempDir dir;
  writeArea(dir);
  dir.write("FILES.BBS", "old list");
  Action at{TestPoint::kQuestionShown, {}, "\x03"};
  TerminalChild child({dir.path() + "/"}, at, false);
  Ending ending = child.finish();
  EXPECT_EQ(ending.signal, 0);
  EXPECT_EQ(ending.exitStatus, 0);
  EXPECT_TRUE(child.terminalAsBefore());
  EXPECT_EQ(dir.read("FILES.BBS").substr(0, 5), "A.MOD");
}

// Nothing can hold off SIGKILL: the old list stays, and the new one it
// leaves, under its hidden name, holds whole records only, the one being
// written when it came included, with its channel note and CR LF. The
// next run in the area removes it.
TEST(Signals, AKillLeavesTheOldListAndOnlyWholeRecordsBesideIt) {
  TempDir dir;
  std::string header = "Sechs Kanaele";
  header.resize(1080, '\0');
  header += "6CHN";
  dir.write("A.MOD", header);
  Ending ending = runPlainHere({dir.path() + "/"}, Action{TestPoint::kRecordWritten, {SIGKILL}});
  EXPECT_EQ(ending.signal, SIGKILL);
  EXPECT_FALSE(dir.exists("FILES.BBS"));
  std::vector<std::string> left = testing::unfinishedListsIn(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(dir.read(left[0]), listLine("A.MOD", "Sechs Kanaele (6 Kan\x84le)"));
  ending = runPlainHere({dir.path() + "/"}, Action{});
  EXPECT_EQ(ending.exitStatus, 0);
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("A.MOD", "Sechs Kanaele (6 Kan\x84le)"));
  EXPECT_TRUE(testing::unfinishedListsIn(dir.path()).empty());
}

// Whole and closed, the new list is still only beside the old place: a
// kill leaves it there, complete, and a terminating signal removes it.
TEST(Signals, EndedJustBeforeTheListTakesItsPlaceTheRunLeavesNoList) {
  for (int signalNumber : {SIGKILL, SIGTERM}) {
    TempDir dir;
    writeArea(dir);
    Ending ending = runPlainHere({dir.path() + "/"}, Action{TestPoint::kListingComplete, {signalNumber}});
    EXPECT_EQ(ending.signal, signalNumber);
    EXPECT_FALSE(dir.exists("FILES.BBS"));
    std::vector<std::string> left = testing::unfinishedListsIn(dir.path());
    if (signalNumber == SIGKILL) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(dir.read(left[0]).size(), 3 * listLine("A.MOD", "Title of A.MOD").size());
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

// Another program made a list while this run wrote its own: that list is
// left alone, and the new one goes.
TEST(Signals, AListAnotherProgramMadeMeanwhileIsNeverReplaced) {
  TempDir dir;
  writeArea(dir);
  Action at{TestPoint::kListingComplete, {}};
  at.act = [&dir] { dir.write("FILES.BBS", "theirs"); };
  Ending ending = runPlainHere({dir.path() + "/"}, at);
  EXPECT_EQ(ending.exitStatus, 70);
  EXPECT_EQ(dir.read("FILES.BBS"), "theirs");
  EXPECT_TRUE(testing::unfinishedListsIn(dir.path()).empty());
}

// A walk's workers create lists ahead of their turn; a run ended the
// moment one exists, before the run has noted it, still removes it.
TEST(Signals, EndedAsAListIsBegunAheadTheRunLeavesItNotBehind) {
  TempDir dir;
  const std::vector<std::string> directories = {"tree/a", "tree/b", "tree/c", "tree/d", "tree/e"};
  for (const std::string& directory : directories) dir.write(directory + "/M.MOD", "Title of M.MOD");
  static std::atomic<bool> begun{false};
  Action at;
  at.atEveryPoint = [](TestPoint point) {
    if (point == TestPoint::kListingComplete) {
      // The walk waits at its first list, outside any record, for a worker
      // to begin a later one.
      for (int waited = 0; waited < 60'000 && !begun.load(); ++waited) {
        timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
      }
    } else if (point == TestPoint::kListingBegunAhead && !begun.exchange(true)) {
      // To the process, not this thread: a worker takes no signals, so
      // the handler runs on the walk's thread while this one still has
      // the list to note.
      kill(getpid(), SIGTERM);
      timespec pause{0, 50'000'000};
      nanosleep(&pause, nullptr);
    }
  };
  Ending ending = runPlainHere({"--tree", "--jobs=4", dir.file("tree")}, at);
  EXPECT_EQ(ending.signal, SIGTERM);
  for (const std::string& directory : directories) {
    EXPECT_EQ(testing::unfinishedListsIn(dir.file(directory)), std::vector<std::string>{}) << directory;
  }
}

// A shell without job control starts background jobs with SIGINT and
// SIGQUIT ignored, nohup with SIGHUP ignored: the run keeps them so.
TEST(Signals, ASignalIgnoredAtStartStaysIgnored) {
  for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    TempDir dir;
    writeArea(dir);
    Action at{TestPoint::kRecordWritten, {signalNumber}};
    Ending ending = runPlainHere({dir.path() + "/"}, at, signalNumber);
    EXPECT_EQ(ending.signal, 0) << signalNumber;
    EXPECT_EQ(ending.exitStatus, 0) << signalNumber;
    EXPECT_EQ(dir.read("FILES.BBS").size(), 3 * listLine("A.MOD", "Title of A.MOD").size()) << signalNumber;
  }
}

}  // namespace
}  // namespace klangix
