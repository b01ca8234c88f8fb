#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/locations.h"

// What each host body does for the console; the shared front (console.cc)
// decides between a terminal and an output that is none, keeps the rules of
// plain output and takes keys one at a time.
namespace klangix::host {

bool outputIsTerminal();
// Bytes to a standard output that is no terminal. Throws Failure once when
// the output fails, and is silent afterwards.
void writePlain(std::string_view bytes);

// On a terminal: the cursor's column (1-based) and the screen's width;
// code page 437 text at the cursor, a line end, colours (a background of
// -1 keeps the background), the cursor column, and a counter text at a
// column in one piece.
int terminalColumn();
int terminalWidth();
void terminalText(std::string_view text);
void terminalLineEnd();
void terminalColours(int foreground, int background);
void terminalCursorColumn(int column);
void terminalCounter(int column, std::string_view counter);

// The screen on standard error from now on: before startConsole.
void useStandardErrorAsScreen();
// Bytes of the list to standard output (--stdout), all of them; a failure
// throws at `location`.
void writeListOutput(std::string_view bytes, Location location);

// Whether standard error goes to the very file standard output goes to
// (the same terminal, or a log that both were sent to).
bool errorIsOutput();
// `line` and a line end to standard error in one write, without
// allocating; silent when that fails.
void writeErrorLine(std::string_view line);

bool inputIsTerminal();
// One byte of an input that is no terminal; none when none is there now
// (without `wait`) or the input has ended.
std::optional<unsigned char> readInputByte(bool wait);
// One key from the terminal's keyboard: one byte, or 0x00 and a scan code;
// empty when none is waiting (without `wait`) or the input has ended.
std::string terminalKey(bool wait);
// Between the two, Ctrl-C typed at the terminal is a key, not an interrupt.
void beginAnswer();
void endAnswer();

}  // namespace klangix::host
