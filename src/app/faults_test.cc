// Faults and hostile input, end to end on the real binary.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include "base/texts.h"
#include "dos/cp437.h"
#include "test_support/listing_line.h"
#include "test_support/screen.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::PlainRun;
using testing::RunResult;
using testing::Screen;
using testing::listLine;
using testing::TempDir;
using testing::TerminalSession;

// Puts one obstacle in the way of a run per test, then compares the exit status, the closing
// report and the surviving FILES.BBS with fixed values. Each test builds its area in a TempDir of
// its own. Plain runs serve where output and status are enough; a TerminalSession serves where a
// signal must arrive mid-run or the terminal must come back restored. Tests that need a mount or
// shell redirection build a command for std::system instead.
std::string target(const TempDir& dir) { return dir.path() + "/"; }

TEST(Faults, AListThatIsADirectoryIsAccessDenied) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("FILES.BBS/inside", "keep");
  PlainRun run = testing::runPlain({target(dir)}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_TRUE(run.output.ends_with("\nError 75 at pgm-ctr: 41\n")) << run.output;
  EXPECT_EQ(dir.read("FILES.BBS/inside"), "keep");
}

// Where the output and the error output go, as a shell or a scheduler
// sends them: the report ends its line wherever the output is no terminal,
// and a copy goes to the error output unless that is the same file.
TEST(Faults, TheFailureReportReachesEveryLogAsALineOfItsOwn) {
  TempDir dir;
  dir.write("area/A.MOD", "Alpha");
  dir.write("area/FILES.BBS/inside", "keep");  // 75 at 41, as a run reaches it
  const std::string report = "Error 75 at pgm-ctr: 41";
  const std::string log = dir.file("log");
  const std::string errors = dir.file("errors");
  auto toFile = [](const std::string& path, int fd) {
    int opened = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (opened < 0 || dup2(opened, fd) < 0) _exit(125);
    close(opened);
  };
  const struct {
    const char* name;
    std::function<void()> inChild;
    bool pipeIsOutput;  // the pipe gets the whole screen's text, and ends with `pipe`
    std::string pipe;   // else all it got
    std::string logEnd;
    std::string errors;
  } cases[] = {
      {"2>&1 into one pipe", {}, true, "\n" + report + "\n", "", ""},
      {">log 2>pipe", [&] { toFile(log, 1); }, false, "klangix: " + report + "\n", "\n" + report + "\n", ""},
      {">/dev/null 2>pipe", [&] { toFile("/dev/null", 1); }, false, "klangix: " + report + "\n", "", ""},
      {">>log 2>>log, two opens of one file", [&] { toFile(log, 1); toFile(log, 2); }, false, "",
       "\n" + report + "\n", ""},
      {">log 2>errors", [&] { toFile(log, 1); toFile(errors, 2); }, false, "", "\n" + report + "\n",
       "klangix: " + report + "\n"},
  };
  for (const auto& c : cases) {
    std::remove(log.c_str());
    std::remove(errors.c_str());
    PlainRun run = testing::runPlain({"area/"}, dir.path(), "", c.inChild);
    EXPECT_EQ(run.exitStatus, 75) << c.name;
    if (c.pipeIsOutput) {
      EXPECT_TRUE(run.output.ends_with(c.pipe)) << c.name << ": " << run.output;
      EXPECT_EQ(run.output.find("klangix: "), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(run.output, c.pipe) << c.name;
    }
    if (!c.logEnd.empty()) {
      std::string logged = dir.read("log");
      EXPECT_TRUE(logged.starts_with("KLANGIX ") && logged.ends_with(c.logEnd)) << c.name << ": " << logged;
      EXPECT_EQ(logged.find("klangix: "), std::string::npos) << c.name;
    }
    EXPECT_EQ(dir.exists("errors") ? dir.read("errors") : "", c.errors) << c.name;
  }

  // The next run's banner starts a line of its own in a log both append to.
  std::remove(log.c_str());
  for (int i = 0; i < 2; ++i) testing::runPlain({"area/"}, dir.path(), "", [&] { toFile(log, 1); });
  EXPECT_NE(dir.read("log").find(report + "\nKLANGIX "), std::string::npos) << dir.read("log");

  // On a terminal the screen is as it always was, the copy only where the
  // error output is another file.
  for (bool errorsApart : {false, true}) {
    std::remove(errors.c_str());
    TerminalSession session({"area/"}, dir.path(), {}, [&] {
      if (errorsApart) toFile(errors, 2);
    });
    RunResult result = session.finish();
    EXPECT_EQ(result.exitStatus, 75);
    Screen screen(result.output);
    EXPECT_EQ(screen.line(5), report) << errorsApart;
    EXPECT_EQ(screen.line(6), "") << errorsApart;
    EXPECT_EQ(result.output.find("klangix: "), std::string::npos) << errorsApart;
    EXPECT_EQ(dir.exists("errors") ? dir.read("errors") : "", errorsApart ? "klangix: " + report + "\n" : "");
  }
  EXPECT_EQ(dir.read("area/FILES.BBS/inside"), "keep");
}

TEST(Faults, TooManyOpenFilesIsFailure67) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  // Standard input, output, error, the directory and the list: the module
  // finds no room.
  PlainRun run = testing::runPlain({target(dir)}, dir.path(), "", [] {
    rlimit limit{5, 5};
    setrlimit(RLIMIT_NOFILE, &limit);
  });
  EXPECT_EQ(run.exitStatus, 67);
  EXPECT_TRUE(run.output.ends_with("\nError 67 at pgm-ctr: 31\n")) << run.output;
}

TEST(Faults, AReadOnlyFileSystemKeepsTheOldList) {
  if (std::system("unshare --user --map-root-user --mount true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "SKIPPED: this kernel or sandbox allows no user and mount namespaces";
  }
  TempDir dir;
  dir.write("area/A.MOD", "Alpha");
  dir.write("area/FILES.BBS", "old list");
  // A bind mount turns read-only only through a second, remounting call. The backslash keeps the
  // outer shell from expanding $? inside the double quotes. Both result files lie beside area,
  // where writing still works.
  std::string script = "cd '" + dir.path() + "' && mount --bind area area && "
                       "mount -o remount,bind,ro area && printf j | '" KLANGIX_BINARY "' area/ "
                       "> out.txt 2>&1; echo \\$? > status.txt";
  std::string command = "unshare --user --map-root-user --mount sh -c \"" + script + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  if (!dir.exists("status.txt")) GTEST_SKIP() << "SKIPPED: the read-only bind mount was refused";
  EXPECT_EQ(dir.read("status.txt"), "70\n");
  EXPECT_NE(dir.read("out.txt").find("Error 70 at pgm-ctr: "), std::string::npos);
  // The mount existed only in the namespace that ended with the command, so this reads the
  // ordinary directory.
  EXPECT_EQ(dir.read("area/FILES.BBS"), "old list");
}

TEST(Faults, AFifoNamedLikeAModuleNeverStallsTheRun) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
  mkfifo(dir.file("X.MOD").c_str(), 0644);
  PlainRun run = testing::runPlain({target(dir)}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("A.MOD", "Alpha"));
}

// Whether the process's main thread is in a write() to its standard output.
bool writingToStandardOutput(int pid) {
  // The kernel gives the call number, then the arguments in hex: on x86-64 a blocked write to
  // output begins "1 0x1". For a running thread it gives the word "running", which fails to parse
  // as a number and yields false.
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  return static_cast<bool>(file >> number >> fd) && number == SYS_write && fd == "0x1";
}

// Two signals in a terminal, in the middle of the list: the old list
// stays, byte for byte.
TEST(Faults, ATerminatingSignalInTheMiddleOfTheListLeavesTheOldOne) {
  TempDir dir;
  for (int i = 0; i < 5000; ++i) dir.write("M" + std::to_string(i) + ".MOD", "Title number " + std::to_string(i));
  const std::string old = "M0.MOD         Alte Liste \x84\r\n";
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    dir.write("FILES.BBS", old);
    TerminalSession session({target(dir)}, dir.path());
    ASSERT_TRUE(session.waitFor(cp437ToUtf8(texts::kListingExists)));
    session.type("j");
    ASSERT_TRUE(session.waitFor("gespeichert:"));
    // Nothing reads the terminal from here on: its buffer holds far less
    // than 5000 counters, so the run comes to wait in a write in the
    // middle of the listing, where the signal finds it.
    bool waiting = false;
    for (int i = 0; i < 6000 && !waiting; ++i) {
      waiting = writingToStandardOutput(session.pid());
      if (!waiting) usleep(10000);
    }
    ASSERT_TRUE(waiting) << "the run never waited for the terminal";
    session.sendSignal(signalNumber);
    session.sendSignal(signalNumber);
    RunResult result = session.finish();
    EXPECT_EQ(result.signal, signalNumber);
    EXPECT_TRUE(result.terminalRestored) << signalNumber;
    EXPECT_EQ(dir.read("FILES.BBS"), old) << signalNumber;
    EXPECT_TRUE(testing::unfinishedListsIn(dir.path()).empty()) << signalNumber;
  }
}

// The binary answering "j" on a pipe, its output thrown away.
pid_t startAnswering(const std::string& directory) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    testing::startWithDefaultSignals();
    dup2(ends[0], 0);
    close(ends[0]);
    close(ends[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(directory.c_str()) != 0) _exit(125);
    execl(KLANGIX_BINARY, KLANGIX_BINARY, "./", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[0]);
  if (write(ends[1], "j", 1) != 1) ADD_FAILURE() << "no answer for the run";
  close(ends[1]);
  return pid;
}

// Killed or terminated at any moment of a run, over and over: the list is
// the old one or the whole new one, never a part or nothing. The moments
// are drawn at random over a run's length; whichever they are, what is
// checked must hold.
TEST(Faults, KilledAtAnyMomentTheListIsTheOldOneOrTheWholeNewOne) {
  TempDir dir;
  for (int i = 0; i < 400; ++i) dir.write("M" + std::to_string(i) + ".MOD", "Title number " + std::to_string(i));
  PlainRun complete = testing::runPlain({target(dir)}, dir.path(), "");
  ASSERT_EQ(complete.exitStatus, 0);
  const std::string whole = dir.read("FILES.BBS");
  const std::string old = "M0.MOD         Alte Liste\r\n";
  auto started = std::chrono::steady_clock::now();
  dir.write("FILES.BBS", old);
  pid_t pid = startAnswering(dir.path());
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 random(20261231);
  std::uniform_int_distribution<long> moment(0, length.count() * 5 / 4);
  int oldLeft = 0;
  for (int round = 0; round < 200; ++round) {
    int signalNumber = round % 2 == 0 ? SIGKILL : SIGTERM;
    dir.write("FILES.BBS", old);
    std::vector<std::string> before = testing::unfinishedListsIn(dir.path());
    pid = startAnswering(dir.path());
    ASSERT_GT(pid, 0);
    usleep(static_cast<useconds_t>(moment(random)));
    kill(pid, signalNumber);
    waitpid(pid, &status, 0);
    std::string list = dir.read("FILES.BBS");
    ASSERT_TRUE(list == old || list == whole) << "round " << round << ", signal " << signalNumber << ": "
                                              << list.size() << " bytes";
    if (list == old) ++oldLeft;
    // A terminated run removes its own; what killed ones left may stay,
    // where it ended before its lock.
    if (signalNumber == SIGTERM) {
      std::vector<std::string> after = testing::unfinishedListsIn(dir.path());
      EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end())) << round;
    }
  }
  std::cout << oldLeft << " of 200 runs ended before the new list took the old one's place\n";
  // The next run that completes removes what the killed ones left.
  dir.write("FILES.BBS", old);
  pid = startAnswering(dir.path());
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.read("FILES.BBS"), whole);
  EXPECT_TRUE(testing::unfinishedListsIn(dir.path()).empty());
}

// A full file system, where the test may mount a small one: the write
// fails, and the old list is what it was.
TEST(Faults, AFullFileSystemKeepsTheOldList) {
  if (std::system("unshare --user --map-root-user --mount true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "SKIPPED: this kernel or sandbox allows no user and mount namespaces";
  }
  TempDir dir;
  std::string script = "cd '" + dir.path() + "' && mkdir area && mount -t tmpfs -o size=64k tmpfs area && "
                       "for i in 1 2 3 4 5 6 7 8; do printf \"Title $i\" > area/M$i.MOD; done && "
                       "printf 'old list\\r\\n' > area/FILES.BBS && "
                       "{ dd if=/dev/zero of=area/.fill bs=1k 2>/dev/null; true; } && "
                       "printf j | '" KLANGIX_BINARY "' area/ > out.txt 2>&1; echo $? > status.txt; "
                       "cp area/FILES.BBS after.txt; ls -a area > names.txt";
  std::ofstream(dir.file("script.sh")) << script;
  std::string command = "unshare --user --map-root-user --mount sh '" + dir.file("script.sh") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  if (!dir.exists("status.txt")) GTEST_SKIP() << "SKIPPED: a tmpfs could not be mounted";
  EXPECT_EQ(dir.read("status.txt"), "61\n");
  EXPECT_TRUE(dir.read("out.txt").ends_with("Error 61 at pgm-ctr: 42\n")) << dir.read("out.txt");
  EXPECT_EQ(dir.read("after.txt"), "old list\r\n");
  EXPECT_EQ(dir.read("names.txt").find(".FILES.BBS."), std::string::npos) << dir.read("names.txt");
}

// Where the run, as another user, may not replace the old list: the
// failure its deletion met, and the old list as it was. Root made both.
TEST(Faults, AListTheRunMayNotReplaceStaysAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "SKIPPED: needs root to give the area and its list to root and run as uid 65534";
  const struct {
    mode_t directoryMode;
    const char* why;
  } cases[] = {
      {0755, "a directory the run may not write"},
      {01777, "a sticky directory, where only the list's owner may replace it"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("area/A.MOD", "Alpha");
    dir.write("area/FILES.BBS", "old list\r\n");
    chmod(dir.path().c_str(), 0755);
    chmod(dir.file("area").c_str(), c.directoryMode);
    PlainRun run = testing::runPlain({"area/"}, dir.path(), "j", [] {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    });
    ASSERT_NE(run.exitStatus, 100) << "cannot drop privileges to uid 65534 here";
    EXPECT_EQ(run.exitStatus, 75) << c.why;
    EXPECT_TRUE(run.output.ends_with("\nError 75 at pgm-ctr: 12\n")) << c.why << ": " << run.output;
    EXPECT_EQ(dir.read("area/FILES.BBS"), "old list\r\n") << c.why;
    EXPECT_TRUE(testing::unfinishedListsIn(dir.file("area")).empty()) << c.why;
  }
}

// A walk with too few descriptors for anything: every old list stays.
TEST(Faults, AWalkStarvedOfDescriptorsKeepsEveryOldList) {
  TempDir dir;
  for (const char* area : {"a", "b", "c"}) {
    for (const char* name : {"M1.MOD", "M2.MOD", "M3.MOD"}) dir.write(std::string("K/") + area + "/" + name, name);
    dir.write(std::string("K/") + area + "/FILES.BBS", std::string("old ") + area + "\r\n");
  }
  PlainRun run = testing::runPlain({"--tree", "--jobs=256", "K/"}, dir.path(), std::string(20, 'J'), [] {
    rlimit limit{6, 6};
    setrlimit(RLIMIT_NOFILE, &limit);
  });
  EXPECT_EQ(run.exitStatus, 67) << run.output;
  for (const char* area : {"a", "b", "c"}) {
    EXPECT_EQ(dir.read(std::string("K/") + area + "/FILES.BBS"), std::string("old ") + area + "\r\n") << area;
    EXPECT_TRUE(testing::unfinishedListsIn(dir.file(std::string("K/") + area)).empty()) << area;
  }
}

TEST(Faults, ABrokenPipeEndsTheRunAndRestoresTheTerminal) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  // With the only read end closed, output goes to a pipe without a reader, so writing fails.
  // Status 125 keeps a failed setup apart from the expected 51.
  TerminalSession session({target(dir)}, dir.path(), {}, [] {
    int ends[2];
    if (pipe(ends) != 0) _exit(125);
    close(ends[0]);
    dup2(ends[1], 1);
  });
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 51);
  EXPECT_TRUE(result.terminalRestored);
}

TEST(Faults, ARunNeverChangesAModuleFile) {
  TempDir dir;
  std::string area = dir.file("area");
  ASSERT_EQ(std::system(("'" KLANGIX_MAKE_AREA "' '" + area + "'").c_str()), 0);
  auto snapshot = [&] {
    std::map<std::string, std::pair<std::string, long>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(area)) {
      // The runs themselves write FILES.BBS, so it stays out of the comparison; another regular
      // file appearing or vanishing would still show.
      if (!entry.is_regular_file() || entry.path().filename() == "FILES.BBS") continue;
      struct stat info;
      stat(entry.path().c_str(), &info);
      files[entry.path()] = {testing::readFile(entry.path()), info.st_mtim.tv_nsec + info.st_mode};
    }
    return files;
  };
  auto before = snapshot();
  for (const char* options : {"", "-E", "-K -U"}) {
    // The options stand unquoted so that "-K -U" splits into two arguments and "" adds none.
    std::string command = "cd '" + area + "' && rm -f FILES.BBS && '" KLANGIX_BINARY "' ./ " +
                          options + " </dev/null >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << options;
    EXPECT_FALSE(testing::readFile(area + "/FILES.BBS").empty()) << options;
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace klangix
