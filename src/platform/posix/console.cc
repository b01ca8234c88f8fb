#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/host_console.h"
#include "dos/cp437.h"
#include "platform/posix/errno_failure.h"
#include "base/failure.h"
#include "dos/key_decoder.h"
#include "base/locations.h"

namespace klangix {
namespace {

constexpr int kInput = 0;
constexpr int kOutput = 1;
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
  bool outputClosed = false;  // started without a standard output
  std::string input;
  bool inputEnded = false;
};

ConsoleState console;

volatile sig_atomic_t interruptsHeld = 0;
volatile sig_atomic_t heldSignal = 0;
// Set while the question waits for its answer: a stop and continue must
// bring back that mode, not the one of the rest of the run.
volatile sig_atomic_t answering = 0;

void writeStandardOutputQuietly(const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(kOutput, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe: only write() and tcsetattr().
void giveTerminalBack() {
  if (console.outputIsTerminal) {
    if (console.coloursChanged) writeStandardOutputQuietly("\x1b[0m", 4);
    if (console.column != 1) writeStandardOutputQuietly(console.lineEnd.data(), console.lineEnd.size());
  }
  if (console.termiosSaved) tcsetattr(kInput, TCSANOW, &console.original);
}

void installHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;  // a held signal must not cut a write short
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

void onTerminatingSignal(int signalNumber) {
  if (interruptsHeld && heldSignal == 0) {
    heldSignal = signalNumber;
    return;
  }
  giveTerminalBack();
  installHandler(signalNumber, SIG_DFL);
  raise(signalNumber);
}


void onStop(int signalNumber) {
  if (console.termiosSaved) tcsetattr(kInput, TCSANOW, &console.original);
  installHandler(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void onContinue(int) {
  if (console.termiosSaved) tcsetattr(kInput, TCSANOW, answering ? &console.answer : &console.keys);
  installHandler(SIGTSTP, onStop);
}

void writeStandardOutput(std::string_view bytes) {
  if (console.outputBroken) return;
  if (console.outputClosed) {
    console.outputBroken = true;
    throw Failure{failureNumberForErrno(EBADF), kLocationConsoleWrite};
  }
  while (!bytes.empty()) {
    ssize_t n = write(kOutput, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd wait{kOutput, POLLOUT, 0};
      poll(&wait, 1, -1);
      continue;
    }
    if (n <= 0) {
      int error = n < 0 ? errno : ENOSPC;
      console.outputBroken = true;
      throw Failure{failureNumberForErrno(error), kLocationConsoleWrite};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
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
  writeStandardOutput(std::string_view(sequence, static_cast<std::size_t>(at - sequence)));
  console.coloursChanged = true;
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
  console.started = true;
  if (reserveDescriptor(kInput, O_RDONLY)) console.inputEnded = true;
  console.outputClosed = reserveDescriptor(kOutput, O_WRONLY);
  reserveDescriptor(2, O_WRONLY);
  console.outputIsTerminal = isatty(kOutput) == 1;
  winsize size{};
  if (console.outputIsTerminal && ioctl(kOutput, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    console.width = size.ws_col;
  }
  termios output{};
  bool addsCarriageReturn = console.outputIsTerminal && tcgetattr(kOutput, &output) == 0 &&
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
  }
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    installHandler(signalNumber, onTerminatingSignal);
  }
  installHandler(SIGTSTP, onStop);
  installHandler(SIGCONT, onContinue);
  // A vanished reader, or a file grown to its size limit, then shows as a
  // failing write, handled like any other.
  installHandler(SIGPIPE, SIG_IGN);
  installHandler(SIGXFSZ, SIG_IGN);
  std::atexit(restoreConsole);
}

void holdInterrupts() { interruptsHeld = 1; }

void keepSignalsFromThisThread() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) sigaddset(&signals, signalNumber);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void releaseInterrupts() {
  interruptsHeld = 0;
  if (heldSignal != 0) onTerminatingSignal(heldSignal);
}

void restoreConsole() {
  if (!console.started) return;
  console.started = false;
  giveTerminalBack();
  console.termiosSaved = false;
  console.coloursChanged = false;
}

namespace host {

bool outputIsTerminal() { return console.outputIsTerminal; }

void writePlain(std::string_view bytes) { writeStandardOutput(bytes); }

void terminalText(std::string_view text) {
  auto width = static_cast<std::size_t>(console.width);
  if (console.column > 1 && static_cast<std::size_t>(console.column) - 1 + text.size() > width &&
      text.size() <= width) {
    terminalLineEnd();
  }
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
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

bool inputIsTerminal() { return console.inputIsTerminal; }

std::optional<unsigned char> readInputByte(bool wait) {
  std::string byte = takeByte(wait);
  if (byte.empty()) return std::nullopt;
  return static_cast<unsigned char>(byte[0]);
}

std::string terminalKey(bool wait, bool answer) {
  if (!answer || !console.termiosSaved) return takeKey(wait);
  // Ctrl-C is an answer here, not a signal.
  answering = 1;
  tcsetattr(kInput, TCSANOW, &console.answer);
  std::string key = takeKey(wait);
  answering = 0;
  tcsetattr(kInput, TCSANOW, &console.keys);
  return key;
}

}  // namespace host

}  // namespace klangix
