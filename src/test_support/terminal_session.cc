#include "test_support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "app/run_program.h"
#include "platform/file_system.h"

namespace klangix::testing {
namespace {

std::vector<char*> argvOf(const std::vector<std::string>& arguments, std::string& program) {
  program = KLANGIX_BINARY;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool sameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The program starts with standard input, output and error only, whatever
// the test runner left open.
void closeInheritedDescriptors() {
  for (int fd = 3; fd < 1024; ++fd) close(fd);
}

// The child's side of every run, once its standard descriptors are in
// place. The binary is held before `inChild` may drop privileges and is
// executed by descriptor, so that another user runs it also where the clone
// is out of that user's reach (a private home directory).
[[noreturn]] void becomeProgram(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                                const std::function<void()>& inChild) {
  closeInheritedDescriptors();
  startWithDefaultSignals();
  std::string program;
  std::vector<char*> argv = argvOf(arguments, program);
  int executable = open(program.c_str(), O_PATH | O_CLOEXEC);
  if (chdir(workingDirectory.c_str()) != 0) _exit(126);
  // The environment of an ordinary colour terminal, whatever the tests were
  // started from; `inChild` may set another.
  unsetenv("NO_COLOR");
  setenv("TERM", "xterm", 1);
  if (inChild) inChild();
  fexecve(executable, argv.data(), environ);
  _exit(127);
}

}  // namespace

// The program keeps a signal ignored that it was started with ignored, and
// this test may itself run as a background job that ignores SIGINT and
// SIGQUIT: a child starts as a shell's foreground job would.
void startWithDefaultSignals() {
  for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGPIPE}) signal(signalNumber, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

long long nowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TerminalSession::TerminalSession(const std::vector<std::string>& arguments,
                                 const std::string& workingDirectory, std::string_view typedAhead,
                                 const std::function<void()>& inChild) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  tcgetattr(slave_, &before_);
  // Keys typed before the program has even started wait in the terminal.
  if (!typedAhead.empty()) type(typedAhead);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    becomeProgram(arguments, workingDirectory, inChild);
  }
}

TerminalSession::~TerminalSession() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void TerminalSession::type(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool TerminalSession::pump(int timeoutMilliseconds) {
  pollfd ready{master_, POLLIN, 0};
  if (poll(&ready, 1, timeoutMilliseconds) <= 0) return false;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool TerminalSession::waitFor(std::string_view text, int timeoutMilliseconds) {
  long long deadline = nowMilliseconds() + timeoutMilliseconds;
  while (output_.find(text) == std::string::npos) {
    long long left = deadline - nowMilliseconds();
    if (left <= 0) return false;
    pump(static_cast<int>(std::min(left, 50LL)));
  }
  return true;
}

namespace {

// Whether the process's main thread sleeps in a poll of one descriptor
// without a time limit, as the run does for its key (glibc issues poll or
// ppoll, by version).
bool pollingForInput(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fds, count, timeout;
  if (!(file >> number >> fds >> count >> timeout) || count != "0x1") return false;
#ifdef SYS_poll
  if (number == SYS_poll) return timeout == "0xffffffff" || timeout == "0xffffffffffffffff";
#endif
  return number == SYS_ppoll && timeout == "0x0";
}

}  // namespace

bool TerminalSession::waitForKeyRead(int timeoutMilliseconds) {
  long long deadline = nowMilliseconds() + timeoutMilliseconds;
  while (!pollingForInput(pid_)) {
    if (nowMilliseconds() > deadline) return false;
    pump(10);
  }
  return true;
}

void TerminalSession::sendSignal(int signalNumber) { kill(pid_, signalNumber); }

int TerminalSession::foregroundProcessGroup() const { return tcgetpgrp(master_); }

termios TerminalSession::modes() const {
  termios now{};
  tcgetattr(slave_, &now);
  return now;
}

RunResult TerminalSession::finish(int timeoutMilliseconds) {
  long long deadline = nowMilliseconds() + timeoutMilliseconds;
  while (!exited_) {
    pid_t done = waitpid(pid_, &waitStatus_, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      break;
    }
    if (nowMilliseconds() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &waitStatus_, 0);
      exited_ = true;
      break;
    }
    pump(20);
  }
  // The terminal may still be passing on the last bytes the program wrote:
  // a mark written now comes out after all of them.
  constexpr std::string_view kEndMark = "\x01end of run\x02";
  if (write(slave_, kEndMark.data(), kEndMark.size()) == static_cast<ssize_t>(kEndMark.size())) {
    long long markDeadline = nowMilliseconds() + 60000;
    while (!output_.ends_with(kEndMark) && nowMilliseconds() < markDeadline) pump(50);
    if (output_.ends_with(kEndMark)) output_.resize(output_.size() - kEndMark.size());
  }
  RunResult result;
  if (WIFEXITED(waitStatus_)) result.exitStatus = WEXITSTATUS(waitStatus_);
  if (WIFSIGNALED(waitStatus_)) result.signal = WTERMSIG(waitStatus_);
  termios after{};
  tcgetattr(slave_, &after);
  result.terminalRestored = sameTermios(before_, after);
  result.output = output_;
  return result;
}

PlainRun collectRun(int output, pid_t pid) {
  PlainRun run;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(output);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

PlainRun runPlain(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                  std::string_view input, const std::function<void()>& inChild) {
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    dup2(fromChild[1], 2);
    becomeProgram(arguments, workingDirectory, inChild);
  }
  close(toChild[0]);
  close(fromChild[1]);
  // Input is small; a pipe holds it all, so writing first cannot deadlock.
  signal(SIGPIPE, SIG_IGN);
  std::string_view rest = input;
  while (!rest.empty()) {
    ssize_t n = write(toChild[1], rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  close(toChild[1]);
  return collectRun(fromChild[0], pid);
}

PlainRun runProgramInChild(std::vector<std::string> arguments, std::string_view input,
                           const std::function<void()>& inChild) {
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  // Input is small; a pipe holds it all.
  if (write(toChild[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("input too large for a pipe");
  }
  close(toChild[1]);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    dup2(fromChild[1], 2);
    close(fromChild[0]);
    forgetDirectoryViews();
    char program[] = "klangix";
    std::vector<char*> argv = {program};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (inChild) inChild();
    runProgram(static_cast<int>(argv.size() - 1), argv.data());
    _exit(99);  // runProgram never returns
  }
  close(toChild[0]);
  close(fromChild[1]);
  return collectRun(fromChild[0], pid);
}

}  // namespace klangix::testing
