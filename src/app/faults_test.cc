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
#include <functional>
#include <fstream>
#include <map>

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
  std::string script = "cd '" + dir.path() + "' && mount --bind area area && "
                       "mount -o remount,bind,ro area && printf j | '" KLANGIX_BINARY "' area/ "
                       "> out.txt 2>&1; echo \\$? > status.txt";
  std::string command = "unshare --user --map-root-user --mount sh -c \"" + script + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  if (!dir.exists("status.txt")) GTEST_SKIP() << "SKIPPED: the read-only bind mount was refused";
  EXPECT_EQ(dir.read("status.txt"), "70\n");
  EXPECT_NE(dir.read("out.txt").find("Error 70 at pgm-ctr: "), std::string::npos);
  EXPECT_EQ(dir.read("area/FILES.BBS"), "old list");
}

TEST(Faults, AFifoNamedLikeAModuleNeverStallsTheRun) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  mkfifo(dir.file("X.MOD").c_str(), 0644);
  PlainRun run = testing::runPlain({target(dir)}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("A.MOD", "Alpha"));
}

// Whether the process's main thread is in a write() to its standard output.
bool writingToStandardOutput(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  return static_cast<bool>(file >> number >> fd) && number == SYS_write && fd == "0x1";
}

TEST(Faults, ATerminatingSignalLeavesOnlyCompleteLines) {
  TempDir dir;
  for (int i = 0; i < 5000; ++i) dir.write("M" + std::to_string(i) + ".MOD", "Title number " + std::to_string(i));
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    std::remove(dir.file("FILES.BBS").c_str());
    TerminalSession session({target(dir)}, dir.path());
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
    RunResult result = session.finish();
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
      if (!entry.is_regular_file() || entry.path().filename() == "FILES.BBS") continue;
      struct stat info;
      stat(entry.path().c_str(), &info);
      files[entry.path()] = {testing::readFile(entry.path()), info.st_mtim.tv_nsec + info.st_mode};
    }
    return files;
  };
  auto before = snapshot();
  for (const char* options : {"", "-E", "-K -U"}) {
    std::string command = "cd '" + area + "' && rm -f FILES.BBS && '" KLANGIX_BINARY "' ./ " +
                          options + " </dev/null >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << options;
    EXPECT_FALSE(testing::readFile(area + "/FILES.BBS").empty()) << options;
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace klangix
