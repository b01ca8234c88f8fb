#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace klangix::testing {

struct RunResult {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string output;  // every byte the program wrote to the terminal
  bool terminalRestored = false;  // termios after the run equals termios before
};

// For a child that is to become the program: every signal at its default
// and none blocked, as a shell starts a foreground job.
void startWithDefaultSignals();

// The real klangix binary on the slave side of a fresh pseudo-terminal of
// 80 columns, in canonical mode with echo, as a shell leaves it.
class TerminalSession {
 public:
  // `inChild` runs in the child just before exec, after the terminal is
  // in place (to redirect one of its descriptors, set a limit).
  TerminalSession(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                  std::string_view typedAhead = {}, const std::function<void()>& inChild = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  void type(std::string_view bytes);
  // True once the output holds `text` (UTF-8 as the terminal receives it).
  bool waitFor(std::string_view text, int timeoutMilliseconds = 20000);
  // True once the program's main thread sleeps waiting for a key: what it
  // printed before is then all accounted for, not just passed on.
  bool waitForKeyRead(int timeoutMilliseconds = 20000);
  void sendSignal(int signalNumber);
  // The terminal's foreground process group, as a shell's job control sees it.
  int foregroundProcessGroup() const;
  // The terminal's modes as the program has set them now.
  termios modes() const;
  RunResult finish(int timeoutMilliseconds = 60000);
  const std::string& output() const { return output_; }
  int pid() const { return pid_; }

 private:
  bool pump(int timeoutMilliseconds);

  int master_ = -1;
  int slave_ = -1;
  int pid_ = -1;
  termios before_{};
  std::string output_;
  bool exited_ = false;
  int waitStatus_ = 0;
};

// The binary with standard input from `input` and output to a pipe, no
// terminal at all; `inChild` runs in the child before exec (limits, users).
struct PlainRun {
  int exitStatus = -1;
  int signal = 0;
  std::string output;
};
// Everything a child writes to `output` until it closes it (the descriptor
// is closed then), and how the child `pid` ended.
PlainRun collectRun(int output, pid_t pid);
PlainRun runPlain(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                  std::string_view input, const std::function<void()>& inChild = {});

// The program as runProgram, in a forked child of this test, so that the
// hooks only a test sets act in it alone: `input` on its standard input,
// its standard output and error read into the result. `inChild` runs last
// before runProgram, when nothing allocates any more in between.
PlainRun runProgramInChild(std::vector<std::string> arguments, std::string_view input,
                           const std::function<void()>& inChild = {});

}  // namespace klangix::testing
