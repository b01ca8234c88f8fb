// Faults and hostile input, end to end on the real binary.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "test_support/listing_line.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::PlainRun;
using testing::RunResult;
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
  // The slash makes FILES.BBS a directory, and the file inside shows afterwards that nothing was
  // cleared away.
  dir.write("FILES.BBS/inside", "keep");
  PlainRun run = testing::runPlain({target(dir)}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_TRUE(run.output.ends_with("\nError 75 at pgm-ctr: 41")) << run.output;
  EXPECT_EQ(dir.read("FILES.BBS/inside"), "keep");
}

TEST(Faults, TooManyOpenFilesIsFailure67) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  // Standard input, output, error, the directory and the list: the module
  // finds no room.
  PlainRun run = testing::runPlain({target(dir)}, dir.path(), "", [] {
    // The limit is one above the highest descriptor allowed, so 5 permits 0 to 4 and the next open
    // fails.
    rlimit limit{5, 5};
    setrlimit(RLIMIT_NOFILE, &limit);
  });
  EXPECT_EQ(run.exitStatus, 67);
  EXPECT_TRUE(run.output.ends_with("\nError 67 at pgm-ctr: 31")) << run.output;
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

TEST(Faults, ATerminatingSignalLeavesOnlyCompleteLines) {
  TempDir dir;
  for (int i = 0; i < 5000; ++i) dir.write("M" + std::to_string(i) + ".MOD", "Title number " + std::to_string(i));
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    // All three signals share one area, so the previous list has to go or the next run would find
    // it.
    std::remove(dir.file("FILES.BBS").c_str());
    TerminalSession session({target(dir)}, dir.path());
    ASSERT_TRUE(session.waitFor("gespeichert:"));
    // Nothing reads the terminal from here on: its buffer holds far less
    // than 5000 counters, so the run comes to wait in a write in the
    // middle of the listing, where the signal finds it.
    bool waiting = false;
    // Up to 6000 waits of 10 ms, about a minute, before giving up.
    for (int i = 0; i < 6000 && !waiting; ++i) {
      waiting = writingToStandardOutput(session.pid());
      if (!waiting) usleep(10000);
    }
    ASSERT_TRUE(waiting) << "the run never waited for the terminal";
    session.sendSignal(signalNumber);
    RunResult result = session.finish();
    // The run must die of the signal itself; an ordinary exit would not satisfy this.
    EXPECT_EQ(result.signal, signalNumber);
    EXPECT_TRUE(result.terminalRestored) << signalNumber;
    std::string list = dir.read("FILES.BBS");
    EXPECT_TRUE(list.empty() || list.ends_with("\r\n")) << signalNumber;
    std::size_t lines = static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n'));
    EXPECT_LT(lines, 5000u) << "the signal came too late to show anything";
    for (std::size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
      std::string one = list.substr(at, list.find('\n', at) + 1 - at);
      EXPECT_NE(one.find("Title number "), std::string::npos) << one;
    }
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
