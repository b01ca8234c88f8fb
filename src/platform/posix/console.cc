#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/host_console.h"
#include "dos/cp437.h"
#include "platform/posix/errno_failure.h"
#include "base/failure.h"
#include "dos/key_decoder.h"
#include "base/locations.h"
#include "platform/test_point.h"

namespace klangix {
namespace {

constexpr int kInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kError = 2;
// The screen's descriptor: standard output, or standard error where the
// list goes to standard output (--stdout). Chosen before the console starts.
int screenDescriptor = kStandardOutput;
// A lone ESC from a terminal is ESC only when nothing follows it this soon;
// arrow keys and the like arrive as ESC and further bytes within a few ms.
constexpr int kEscapeWaitMilliseconds = 30;

struct ConsoleState {
  bool started = false;
  bool outputIsTerminal = false;
  // CR LF on the wire: a terminal that adds the CR itself (ONLCR) gets LF.
  std::string_view lineEnd = "\n";
  bool termiosSaved = false;
  bool inputIsTerminal = false;
  termios original{};
  termios keys{};  // non-canonical, no echo
  termios answer{};  // as keys, and Ctrl-C is a key, not a signal
  int column = 1;
  int width = 80;
  bool coloursChanged = false;
  bool outputBroken = false;
  bool outputClosed = false;  // started without the screen's descriptor
  bool listOutputClosed = false;  // started without a standard output, the list's under --stdout
  int listOutputError = 0;  // the errno that stopped the list's output, once one did
  std::string input;
  bool inputEnded = false;
};

ConsoleState console;

// The signal handlers' and the stop watcher's view of the run; everything
// else they touch is written before the handlers and the watcher start.
// What the watcher reads is atomic, lock-free, so that a handler may use
// it too.
volatile sig_atomic_t interruptsHeld = 0;
volatile sig_atomic_t heldSignal = 0;  // the first that came while held
// Set while the question waits for its answer: a stop and continue must
// bring back that mode, not the one of the rest of the run.
std::atomic<int> answering{0};
// Set while the run has the terminal in a mode of its own; cleared before
// the exit path gives it back, so that no late continue takes it again.
std::atomic<int> terminalTaken{0};
// Set while the stop watcher takes the terminal again, for the exit path
// to wait out: the watcher runs beside it, not inside it as a handler.
std::atomic<int> watcherTakingTerminal{0};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

sigset_t setOf(int signalNumber) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, signalNumber);
  return signals;
}

sigset_t handledSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signalNumber : kHandledSignals) sigaddset(&signals, signalNumber);
  return signals;
}

// Async-signal-safe. Waits a while for room, not for ever: output held
// with Ctrl-S must not keep a signal from ending the run.
void writeStandardOutputQuietly(const char* bytes, std::size_t size) {
  while (size > 0) {
    pollfd room{screenDescriptor, POLLOUT, 0};
    int ready = poll(&room, 1, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return;
    ssize_t n = write(screenDescriptor, bytes, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe. Also from a background job: the terminal goes back
// to what the run found, rather than the run stopping for SIGTTOU.
void setTerminalModes(const termios& modes) {
  sigset_t ttou = setOf(SIGTTOU);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  tcsetattr(kInput, TCSANOW, &modes);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Async-signal-safe: only write(), poll() and tcsetattr().
void giveTerminalBack() {
  if (console.outputIsTerminal) {
    if (console.coloursChanged) writeStandardOutputQuietly("\x1b[0m", 4);
    console.coloursChanged = false;
    if (console.column != 1) writeStandardOutputQuietly(console.lineEnd.data(), console.lineEnd.size());
    console.column = 1;
  }
  if (console.termiosSaved) setTerminalModes(console.original);
}

// The run's own mode again, where it still has the terminal and is in its
// foreground (a job continued in the background leaves it to the shell).
void takeTerminalAgain() {
  if (!terminalTaken || tcgetpgrp(kInput) != getpgrp()) return;
  tcsetattr(kInput, TCSANOW, answering != 0 ? &console.answer : &console.keys);
}

void installHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;  // a held signal must not cut a write short
  sigemptyset(&action.sa_mask);
  if (handler != SIG_DFL && handler != SIG_IGN && signalNumber != SIGTSTP && signalNumber != SIGCONT) {
    action.sa_mask = handledSignals();
  }
  sigaction(signalNumber, &action, nullptr);
}

// Ends the process by `signalNumber` as its default action does, with the
// terminal given back first.
[[noreturn]] void endBySignal(int signalNumber) {
  sigset_t handled = handledSignals();
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  terminalTaken = 0;
  while (watcherTakingTerminal != 0) {
  }
  giveTerminalBack();
  // The old list stays as it was; the new one, half written, goes, and so
  // do those begun ahead.
  abandonUnfinishedListing();
  removeListingsBegunAhead();
  installHandler(signalNumber, SIG_DFL);
  raise(signalNumber);
  sigset_t only = setOf(signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signalNumber);  // not reached: the default action ends the process
}

// However many signals come while a record is written, and of whichever
// kinds, the record is finished first and the run ends as the first asked.
void onTerminatingSignal(int signalNumber) {
  if (interruptsHeld) {
    if (heldSignal == 0) heldSignal = signalNumber;
    return;
  }
  endBySignal(heldSignal != 0 ? heldSignal : signalNumber);
}

// The run's own mode again after a continue. Stops themselves are the
// watcher's, below; this is for one that came otherwise, SIGSTOP among
// them.
void onContinue(int) {
  int savedErrno = errno;
  takeTerminalAgain();
  errno = savedErrno;
}

// The handled signals blocked in this thread while one lives: a thread
// started meanwhile is born with them blocked. A new thread starts with
// its creator's mask; one that blocked the signals itself, as its first
// act, could take a stop before that.
class HandledSignalsBlocked {
 public:
  HandledSignalsBlocked() {
    sigset_t handled = handledSignals();
    pthread_sigmask(SIG_BLOCK, &handled, &before_);
  }
  ~HandledSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
  HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;
  // `signalNumber` stays blocked once this goes.
  void keepBlocked(int signalNumber) { sigaddset(&before_, signalNumber); }

 private:
  sigset_t before_;
};

// Stops. A handler that gives the terminal back and then raises the stop
// anew can never be sure of the order: the kernel discards a continue that
// came but was not yet handled when a stop is raised, so a continue right
// after the SIGTSTP could leave the run stopped for good. So SIGTSTP stays
// blocked in every thread at its default action, and the stop that comes
// is the one the kernel took: this thread learns of it through a signalfd,
// gives the terminal back, and lets it through. A continue at any moment
// before discards it in the kernel, and letting it through is then
// nothing; one after it ends the stop. Either way the run takes the
// terminal again.
void* watchStops(void* descriptor) {
  int stops = static_cast<int>(reinterpret_cast<intptr_t>(descriptor));
  sigset_t stopSignal = setOf(SIGTSTP);
  for (;;) {
    pollfd pending{stops, POLLIN, 0};
    if (poll(&pending, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    reachTestPoint(TestPoint::kStopNoticed);
    if (terminalTaken) setTerminalModes(console.original);
    reachTestPoint(TestPoint::kStopping);
    pthread_sigmask(SIG_UNBLOCK, &stopSignal, nullptr);  // the kernel stops the run here
    pthread_sigmask(SIG_BLOCK, &stopSignal, nullptr);
    watcherTakingTerminal = 1;
    takeTerminalAgain();
    watcherTakingTerminal = 0;
  }
}

// Only a run that has the terminal has anything to give back before a
// stop; without it, and without a signalfd or a thread for the watcher,
// SIGTSTP keeps its default: the kernel's stop, which is all a run then
// needs.
void watchForStops() {
  sigset_t stopSignal = setOf(SIGTSTP);
  int stops = signalfd(-1, &stopSignal, SFD_CLOEXEC);
  if (stops < 0) return;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  HandledSignalsBlocked blocked;
  pthread_t watcher;
  int started = pthread_create(&watcher, &attributes, watchStops, reinterpret_cast<void*>(intptr_t{stops}));
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    close(stops);
    return;
  }
  pthread_detach(watcher);
  blocked.keepBlocked(SIGTSTP);  // in the main thread, from here on
}

// A signal the run was started with ignored (nohup, a background job of a
// shell without job control) stays ignored.
bool ignoredAtStart(int signalNumber) {
  struct sigaction current {};
  return sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Every byte to `fd`, waiting for room where it is non-blocking and full:
// 0, or the errno that stopped it.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd wait{fd, POLLOUT, 0};
      poll(&wait, 1, -1);
      continue;
    }
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void writeStandardOutput(std::string_view bytes) {
  if (console.outputBroken) return;
  int error = console.outputClosed ? EBADF : writeAll(screenDescriptor, bytes);
  if (error == 0) return;
  console.outputBroken = true;
  throw Failure{failureNumberForErrno(error), kLocationConsoleWrite};
}

void advanceColumn(std::size_t printed) {
  console.column += static_cast<int>(printed % static_cast<std::size_t>(console.width));
  if (console.column > console.width) console.column -= console.width;
}

int ansiColour(int dosColour) {
  // DOS counts blue, green, cyan, red, magenta, brown; ANSI red, green,
  // yellow, blue, magenta, cyan.
  static constexpr int kAnsiOfDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsiOfDos[dosColour & 7];
}

int foregroundCode(int colour) { return (colour & 8 ? 90 : 30) + ansiColour(colour); }

int backgroundCode(int colour) { return (colour & 8 ? 100 : 40) + ansiColour(colour); }

// Formed in place: the failure report sets its colours also when memory has
// run out. A negative background keeps the one there is.
void writeColours(int foreground, int background) {
  if (!console.outputIsTerminal) return;
  char sequence[16] = "\x1b[";  // the longest is ESC [ 97 ; 107 m
  char* end = sequence + sizeof sequence;
  char* at = std::to_chars(sequence + 2, end, foregroundCode(foreground)).ptr;
  if (background >= 0) {
    *at++ = ';';
    at = std::to_chars(at, end, backgroundCode(background)).ptr;
  }
  *at++ = 'm';
  // Marked first: a signal during the write still resets the colours.
  console.coloursChanged = true;
  writeStandardOutput(std::string_view(sequence, static_cast<std::size_t>(at - sequence)));
}

// One byte of an input that is no terminal: a file or pipe holds the
// answers of several runs one after another, so a run takes no byte more
// than it uses, and 0x1B there is ESC, never the start of a sequence.
std::string takeByte(bool wait) {
  if (console.inputEnded) return {};
  for (;;) {
    if (!wait) {
      pollfd ready{kInput, POLLIN, 0};
      int r = poll(&ready, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return {};
    }
    char byte = 0;
    ssize_t n = read(kInput, &byte, 1);
    if (n == 1) return std::string(1, byte);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait) return {};
      pollfd ready{kInput, POLLIN, 0};
      poll(&ready, 1, -1);
      continue;
    }
    console.inputEnded = true;  // end of input, or a descriptor that cannot be read
    return {};
  }
}

// Reads what the keyboard has sent; false when nothing arrived in time.
bool readInput(int timeoutMilliseconds) {
  if (console.inputEnded) return false;
  pollfd ready{kInput, POLLIN, 0};
  int r = poll(&ready, 1, timeoutMilliseconds);
  if (r <= 0) return false;
  char buffer[256];
  ssize_t n = read(kInput, buffer, sizeof buffer);
  if (n > 0) {
    console.input.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  console.inputEnded = true;  // end of input, hangup or a closed descriptor
  return true;
}

std::string takeKey(bool wait) {
  for (;;) {
    DecodedKey decoded = decodeKey(console.input, console.inputEnded);
    if (decoded.consumed > 0) {
      console.input.erase(0, decoded.consumed);
      return decoded.key;
    }
    if (console.input.empty()) {
      if (console.inputEnded) return {};
      if (!readInput(wait ? -1 : 0) && !wait) return {};
      continue;
    }
    // The start of a sequence: give its rest a moment to arrive.
    if (!readInput(kEscapeWaitMilliseconds)) {
      decoded = decodeKey(console.input, true);
      console.input.erase(0, decoded.consumed);
      return decoded.key;
    }
  }
}

}  // namespace

namespace {

// A descriptor 0, 1 or 2 that is not open would be handed to the next file
// opened, and the console would write into FILES.BBS: hold it on /dev/null.
bool reserveDescriptor(int fd, int flags) {
  if (fcntl(fd, F_GETFD) != -1) return false;
  int opened = open("/dev/null", flags);
  if (opened >= 0 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
  return true;
}

}  // namespace

void startConsole() {
  if (console.started) return;
  // Whatever was read or written before the run (a test in this process)
  // says nothing about the run's own input and output.
  console = ConsoleState{};
  console.started = true;
  if (reserveDescriptor(kInput, O_RDONLY)) console.inputEnded = true;
  bool outputClosed = reserveDescriptor(kStandardOutput, O_WRONLY);
  bool errorClosed = reserveDescriptor(kError, O_WRONLY);
  console.outputClosed = screenDescriptor == kError ? errorClosed : outputClosed;
  console.listOutputClosed = outputClosed;
  // A terminal that calls itself dumb (an editor's shell window, a serial
  // console) shows escape sequences as they are: it gets what a log gets.
  const char* terminalType = std::getenv("TERM");
  bool dumb = terminalType != nullptr && std::string_view(terminalType) == "dumb";
  console.outputIsTerminal = isatty(screenDescriptor) == 1 && !dumb;
  winsize size{};
  if (console.outputIsTerminal && ioctl(screenDescriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    console.width = size.ws_col;
  }
  termios output{};
  bool addsCarriageReturn = console.outputIsTerminal && tcgetattr(screenDescriptor, &output) == 0 &&
                            (output.c_oflag & OPOST) && (output.c_oflag & ONLCR);
  console.lineEnd = console.outputIsTerminal && !addsCarriageReturn ? "\r\n" : "\n";
  console.inputIsTerminal = isatty(kInput) == 1;
  if (console.inputIsTerminal && tcgetattr(kInput, &console.original) == 0) {
    console.termiosSaved = true;
    console.keys = console.original;
    console.keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    console.keys.c_cc[VMIN] = 1;
    console.keys.c_cc[VTIME] = 0;
    console.answer = console.keys;
    console.answer.c_lflag &= ~tcflag_t(ISIG);
    // TCSANOW keeps keys typed before the program took over.
    tcsetattr(kInput, TCSANOW, &console.keys);
    terminalTaken = 1;
  }
  for (int signalNumber : kTerminatingSignals) {
    if (!ignoredAtStart(signalNumber)) installHandler(signalNumber, onTerminatingSignal);
  }
  installHandler(SIGCONT, onContinue);
  if (terminalTaken && !ignoredAtStart(SIGTSTP)) watchForStops();
  // A vanished reader, or a file grown to its size limit, then shows as a
  // failing write, handled like any other.
  installHandler(SIGPIPE, SIG_IGN);
  installHandler(SIGXFSZ, SIG_IGN);
  std::atexit(restoreConsole);
}

void holdInterrupts() { interruptsHeld = 1; }

void startThreadsKeptFromSignals(const std::function<void()>& start) {
  HandledSignalsBlocked blocked;
  start();
}

void releaseInterrupts() {
  interruptsHeld = 0;
  // A signal from here on finds the held one and ends the run by it.
  if (heldSignal != 0) endBySignal(heldSignal);
}

void restoreConsole() {
  if (!console.started) return;
  console.started = false;
  terminalTaken = 0;
  while (watcherTakingTerminal != 0) {
  }
  giveTerminalBack();
  reachTestPoint(TestPoint::kTerminalGivenBack);
  console.termiosSaved = false;
}

namespace host {

bool outputIsTerminal() { return console.outputIsTerminal; }

void writePlain(std::string_view bytes) { writeStandardOutput(bytes); }

int terminalColumn() { return console.column; }

int terminalWidth() { return console.width; }

void terminalText(std::string_view text) {
  if (isAscii(text)) {
    writeStandardOutput(text);  // no conversion, so no memory: see the failure report
  } else {
    writeStandardOutput(cp437ToUtf8(text));
  }
  advanceColumn(text.size());
}

void terminalLineEnd() {
  writeStandardOutput(console.lineEnd);
  console.column = 1;
}

void terminalColours(int foreground, int background) { writeColours(foreground, background); }

void terminalCursorColumn(int column) {
  writeStandardOutput("\x1b[" + std::to_string(column) + "G");
  console.column = column;
}

void terminalCounter(int column, std::string_view counter) {
  // One write per update: the counter runs once per file.
  writeStandardOutput("\x1b[" + std::to_string(column) + "G" + std::string(counter));
  console.column = column;
  advanceColumn(counter.size());
}

void useStandardErrorAsScreen() { screenDescriptor = kError; }

void writeListOutput(std::string_view bytes, Location location) {
  // Once it failed, every later list (a walk's) fails as it did.
  if (console.listOutputError == 0) {
    console.listOutputError = console.listOutputClosed ? EBADF : writeAll(kStandardOutput, bytes);
  }
  if (console.listOutputError != 0) throw Failure{failureNumberForErrno(console.listOutputError), location};
}

bool errorIsOutput() {
  // The screen is standard error itself.
  if (screenDescriptor == kError) return true;
  struct stat error {};
  if (fstat(kError, &error) != 0) return true;  // nowhere to say it
  struct stat output {};
  return fstat(screenDescriptor, &output) == 0 && output.st_dev == error.st_dev && output.st_ino == error.st_ino;
}

void writeErrorLine(std::string_view line) {
  // In one write where the pipe or log takes it, so that a log that other
  // runs share gets the line whole.
  char bytes[128];
  std::size_t size = line.copy(bytes, sizeof bytes - 1);
  bytes[size++] = '\n';
  const char* rest = bytes;
  while (size > 0) {
    ssize_t n = write(kError, rest, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool inputIsTerminal() { return console.inputIsTerminal; }

std::optional<unsigned char> readInputByte(bool wait) {
  std::string byte = takeByte(wait);
  if (byte.empty()) return std::nullopt;
  return static_cast<unsigned char>(byte[0]);
}

std::string terminalKey(bool wait) { return takeKey(wait); }

// Ctrl-C is an answer here, not a signal; so are Ctrl-Z and Ctrl-\.
void beginAnswer() {
  if (!console.termiosSaved) return;
  answering = 1;
  tcsetattr(kInput, TCSANOW, &console.answer);
}

void endAnswer() {
  if (!console.termiosSaved) return;
  answering = 0;
  tcsetattr(kInput, TCSANOW, &console.keys);
}

}  // namespace host

}  // namespace klangix
