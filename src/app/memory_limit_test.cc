// The real binary in an address space too small for it, from the smallest in
// which it starts at all: memory may run out at its very first allocation,
// before there is room to throw. Every run works, or ends with failure 7 and
// its report; never with abort() or a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "test_support/screen.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::TempDir;

#ifdef KLANGIX_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr rlim_t kKiB = 1024;
// What the loader ends with when it cannot map the C library or set up the
// first thread, and what the child ends with when exec itself fails.
constexpr int kNotStarted = 127;

// Standard output and error, in the order written, and how it ended.
using LimitedRun = testing::PlainRun;

enum class Output { kPipe, kTerminal };

// A test machine out of processes or terminals says so, rather than
// passing for a run of the program.
[[noreturn]] void throwSystemError(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

// The terminal may still be passing on the last bytes a program wrote when
// the program has gone, and a read can then end with EIO before them. This
// test holds the terminal open instead and, once the program has ended,
// writes a mark of its own: it comes out after everything the program wrote.
constexpr std::string_view kEndMark = "\x01end of run\x02";

void readTerminalToTheEnd(int master, int slave, pid_t pid, int& status, std::string& output) {
  char buffer[4096];
  bool ended = false;
  while (!ended) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 20) == 1) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    }
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (write(slave, kEndMark.data(), kEndMark.size()) != static_cast<ssize_t>(kEndMark.size())) {
    throwSystemError("write");
  }
  while (!output.ends_with(kEndMark)) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throwSystemError("read");
    output.append(buffer, static_cast<std::size_t>(n));
  }
  output.resize(output.size() - kEndMark.size());
}

// The binary in `directory` with standard input from /dev/null and at most
// `limit` bytes of address space. The output is read to its end: the end of
// the pipe, or on a terminal the mark written after the program ended.
LimitedRun runWithin(rlim_t limit, const std::vector<std::string>& arguments,
                     const std::string& directory, Output to) {
  int reading = -1;
  int writing = -1;
  if (to == Output::kTerminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&reading, &writing, nullptr, nullptr, &size) != 0) throwSystemError("openpty");
  } else {
    int ends[2];
    if (pipe(ends) != 0) throwSystemError("pipe");
    reading = ends[0];
    writing = ends[1];
  }
  std::string program = KLANGIX_BINARY;
  std::vector<char*> argv{program.data()};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throwSystemError("fork");
  if (pid == 0) {
    int input = open("/dev/null", O_RDONLY);
    if (input < 0 || chdir(directory.c_str()) != 0) _exit(126);
    dup2(input, 0);
    dup2(writing, 1);
    dup2(writing, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    rlimit space{limit, limit};
    setrlimit(RLIMIT_AS, &space);
    execv(argv[0], argv.data());
    _exit(kNotStarted);
  }
  LimitedRun run;
  int status = 0;
  if (to == Output::kTerminal) {
    readTerminalToTheEnd(reading, writing, pid, status, run.output);
    close(writing);
    close(reading);
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
  }
  close(writing);
  return testing::collectRun(reading, pid);
}

// The smallest address space, to the page, in which the loader gets the
// program to its own code. Below it the loader ends with kNotStarted, and
// with less still the kernel cannot map the image and kills the process
// (SIGSEGV) before the first instruction.
rlim_t smallestStartingLimit(const std::string& directory) {
  rlim_t low = 64 * kKiB;
  rlim_t high = 256 * kKiB * kKiB;
  auto starts = [&](rlim_t limit) {
    LimitedRun run = runWithin(limit, {"--version"}, directory, Output::kPipe);
    return run.signal != SIGSEGV && run.signal != SIGKILL && run.exitStatus != kNotStarted;
  };
  if (starts(low) || !starts(high)) return 0;
  while (high - low > 4 * kKiB) {
    rlim_t middle = low + (high - low) / 2;
    (starts(middle) ? high : low) = middle;
  }
  return high;
}

// The lines the run left that show anything: on a terminal as the screen
// shows them, from a pipe as they were written.
std::vector<std::string> shownLines(const LimitedRun& run, Output from) {
  std::vector<std::string> lines;
  if (from == Output::kPipe) {
    std::size_t begin = 0;
    for (std::size_t end; (end = run.output.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
      lines.push_back(run.output.substr(begin, end - begin));
    }
    lines.push_back(run.output.substr(begin));
  } else {
    testing::Screen screen(run.output);
    for (int row = 1; row <= screen.rowCount(); ++row) lines.push_back(screen.line(row));
  }
  std::erase_if(lines, [](const std::string& line) {
    return line.find_first_not_of(" \r") == std::string::npos;
  });
  return lines;
}

enum class Area { kNone, kFewModules, kManyModules };

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  Area area;
  Output output;
};

// Names the row in the test's name and its messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void fill(const TempDir& dir, Area area) {
  if (area == Area::kFewModules) {
    dir.write("A.MOD", "Alpha");
    dir.write("long name of a song.xm", std::string(17, ' ') + "Title");
    dir.write("NOTES.TXT", "text");
  }
  // Enough names that the scan and the list outgrow the room the start
  // leaves them: the memory runs out midway.
  for (int i = 0; area == Area::kManyModules && i < 200; ++i) {
    dir.write("a rather long module name number " + std::to_string(i) + ".mod",
              "Title " + std::to_string(i));
  }
}

class MemoryLimit : public ::testing::TestWithParam<Case> {};

// From the smallest limit in which the program starts, 10 KiB more for each
// run, up to 2 MiB more: each run has the output and list of a run without
// a limit, or ends with the report.
TEST_P(MemoryLimit, EveryRunWorksOrReportsFailure7) {
  if (kSanitized)
    GTEST_SKIP()
        << "SKIPPED: the sanitizers reserve address space of their own, far beyond these limits";
  const Case& c = GetParam();
  TempDir area;
  fill(area, c.area);
  const std::string listing = area.file("FILES.BBS");
  auto list = [&] { return std::filesystem::exists(listing) ? testing::readFile(listing) : ""; };

  rlim_t start = smallestStartingLimit(area.path());
  ASSERT_GT(start, 0u)
      << "no limit between 64 KiB and 256 MiB divides runs that start from runs that do not";
  LimitedRun unlimited = runWithin(RLIM_INFINITY, c.arguments, area.path(), c.output);
  ASSERT_EQ(unlimited.exitStatus, 0) << unlimited.output;
  const std::string expectedList = list();
  ASSERT_EQ(expectedList.empty(), c.area == Area::kNone) << expectedList;

  const std::regex report("Error 7 at pgm-ctr: [1-9][0-9]*");
  int worked = 0;
  int failed = 0;
  int failedMidway = 0;
  for (rlim_t limit = start; limit <= start + 2048 * kKiB; limit += 10 * kKiB) {
    std::filesystem::remove(listing);
    LimitedRun run = runWithin(limit, c.arguments, area.path(), c.output);
    std::string at = "in " + std::to_string(limit / kKiB) + " KiB";
    ASSERT_EQ(run.signal, 0) << at << ": " << run.output;
    if (run.exitStatus == 0) {
      ++worked;
      EXPECT_EQ(run.output, unlimited.output) << at;
      EXPECT_EQ(list(), expectedList) << at;
      continue;
    }
    ++failed;
    ASSERT_EQ(run.exitStatus, 7) << at << ": " << run.output;
    std::vector<std::string> lines = shownLines(run, c.output);
    ASSERT_FALSE(lines.empty()) << at;
    EXPECT_TRUE(std::regex_match(lines.back(), report)) << at << ": " << run.output;
    if (lines.size() > 1) ++failedMidway;
  }
  // The scan starts below what the run needs and ends above it.
  EXPECT_GT(failed, 0);
  EXPECT_GT(worked, 0);
  if (c.area == Area::kManyModules) {
    EXPECT_GT(failedMidway, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MemoryLimit,
    ::testing::Values(Case{"Version", {"--version"}, Area::kNone, Output::kPipe},
                      Case{"Help", {"-?"}, Area::kNone, Output::kPipe},
                      Case{"HelpOnATerminal", {"-?"}, Area::kNone, Output::kTerminal},
                      Case{"FewModules", {"./"}, Area::kFewModules, Output::kPipe},
                      Case{"FewModulesOnATerminal", {"./"}, Area::kFewModules, Output::kTerminal},
                      Case{"ManyModules", {"./"}, Area::kManyModules, Output::kPipe},
                      Case{
                          "ManyModulesOnATerminal", {"./"}, Area::kManyModules, Output::kTerminal}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace klangix
