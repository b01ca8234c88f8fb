#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/locations.h"

// The text console and keyboard. Text is code page 437; the console turns it
// into what the screen shows. Output that fails (closed or full) throws
// Failure once and is silent afterwards, so the failure report cannot fail.
namespace klangix {

// The screen on standard error, its terminal, width and line ends, where
// the list goes to standard output (--stdout). Before startConsole.
void putScreenOnStandardError();
// Takes over the terminal (keys arrive at once, without echo) and arranges
// that every way out of the process gives it back as it was found.
void startConsole();

// From here on nothing reaches the screen (--quiet) but what is shown
// while a ShownAnyway lives: what needs the operator.
void quietenConsole();
class ShownAnyway {
 public:
  ShownAnyway();
  ~ShownAnyway();
  ShownAnyway(const ShownAnyway&) = delete;
  ShownAnyway& operator=(const ShownAnyway&) = delete;
};
bool consoleIsQuiet();

// Bytes of the list to standard output (--stdout), all of them, as they
// stand; a failure throws at `location`.
void writeListToStandardOutput(std::string_view bytes, Location location);
// Idempotent; also run at exit and on a terminating signal.
void restoreConsole();

// Terminating signals (Ctrl-C, SIGTERM, SIGHUP) that arrive between these
// two calls, however many, take effect at the second, so that an
// interrupted run leaves only complete lines behind; the first of them
// decides how the run ends.
void holdInterrupts();
void releaseInterrupts();
// Runs `start`, which starts threads of the program's own, so that each is
// born with the signals above and the job-control ones kept from it: they
// go to the run's main thread, never to one of these, not even in its
// first instructions.
void startThreadsKeptFromSignals(const std::function<void()>& start);

// At the cursor, in the current colours. A text that would run past the
// right edge but fits one line starts on the next line.
void printText(std::string_view text);
void printLineEnd();
// Colours of the 16-colour PC palette; the one-argument form keeps the
// background.
void setColours(int foreground);
void setColours(int foreground, int background);
// 1-based column of the current line; row and text stay.
void setCursorColumn(int column);
// setCursorColumn, then blank, the value in decimal, blank.
void printCounter(int column, int value);

// "klangix: " and `text` as a line of its own on standard error, where
// that is not the file the screen's text goes to: a failure must show in
// a log of errors, also when the output is thrown away. Allocates nothing,
// for the report of memory that ran out; a longer text is cut short.
void echoToStandardError(std::string_view text);

// Whether the screen and the keyboard are a terminal (on Windows a
// console), rather than a file or a pipe.
bool outputIsTerminal();
bool inputIsTerminal();

// Waits for one key and takes it; 0x00 for a key without a character code.
// When input has ended the answer is "N".
unsigned char waitKey();
// The question and a line end, then waitKey. From the question's first
// byte until the key is taken, Ctrl-C is a key (0x03), not an interrupt.
unsigned char ask(std::string_view question);
// Never waits: empty when no key is waiting, else one key, one byte or
// 0x00 and a scan code.
std::string pollKey();

}  // namespace klangix
