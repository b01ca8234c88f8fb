#include <conio.h>
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/host_console.h"
#include "dos/cp437.h"
#include "base/failure.h"
#include "base/locations.h"
#include "platform/windows/windows_error.h"

namespace klangix {
namespace {

struct ConsoleState {
  bool started = false;
  HANDLE output = INVALID_HANDLE_VALUE;
  HANDLE input = INVALID_HANDLE_VALUE;
  bool outputIsConsole = false;
  bool inputIsConsole = false;
  bool inputIsPipe = false;
  WORD originalAttributes = 0x07;
  WORD attributes = 0x07;
  DWORD originalInputMode = 0;
  bool outputBroken = false;
  bool inputEnded = false;
};

ConsoleState console;
// The screen: standard output, or standard error where the list goes to
// standard output (--stdout). Chosen before the console starts.
DWORD screenHandle = STD_OUTPUT_HANDLE;

// Held by the main thread while it writes a record. Console events come on
// a thread of their own; each waits here for the record to be whole, and
// the first to get through ends the process.
SRWLOCK recordBeingWritten = SRWLOCK_INIT;
// Whether the main thread holds it: a failure thrown while it did is
// followed by a release, and so is one thrown elsewhere.
bool recordHeld = false;

void giveConsoleBack() {
  // Untouched colours stay untouched (NO_COLOR).
  if (console.outputIsConsole && console.attributes != console.originalAttributes) {
    SetConsoleTextAttribute(console.output, console.originalAttributes);
  }
  if (console.inputIsConsole) SetConsoleMode(console.input, console.originalInputMode);
}

// Ctrl-C, Ctrl-Break, closing the window: once the record being written is
// whole, the console goes back as it was found, then the default handling
// ends the process. The lock stays taken, so no record is begun after.
BOOL WINAPI onControlEvent(DWORD) {
  AcquireSRWLockExclusive(&recordBeingWritten);
  giveConsoleBack();
  // The old list stays as it was; the new one, half written, goes.
  abandonUnfinishedListing();
  return FALSE;
}

[[noreturn]] void failOutput(DWORD error) {
  console.outputBroken = true;
  throw Failure{failureNumberForWindowsError(error), kLocationConsoleWrite};
}

// Output that is no console: a file or a pipe. Before the console is taken
// over (the phases run on their own, as their tests do) it goes to the
// standard output as it stands at that moment.
void writeRedirected(std::string_view bytes) {
  if (console.outputBroken) return;
  HANDLE output = console.started ? console.output : GetStdHandle(screenHandle);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr)) {
      failOutput(GetLastError());
    }
    if (written == 0) failOutput(ERROR_DISK_FULL);
    bytes.remove_prefix(written);
  }
}

void writeToConsole(std::string_view text) {
  if (console.outputBroken) return;
  std::wstring wide;
  for (char c : text) {
    char32_t point = cp437CodePoint(static_cast<unsigned char>(c));
    wide += static_cast<wchar_t>(point);  // all of code page 437 lies in the basic plane
  }
  DWORD written = 0;
  if (!WriteConsoleW(console.output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
    failOutput(GetLastError());
  }
}

CONSOLE_SCREEN_BUFFER_INFO screenInfo() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console.output, &info);
  return info;
}

void applyAttributes(WORD attributes) {
  console.attributes = attributes;
  if (console.outputIsConsole) SetConsoleTextAttribute(console.output, attributes);
}

// One byte of a redirected input, never more: another run reading the same
// input after this one must find its own answer still there. Without
// `wait`, only a byte that is there now. None at the end of the input.
std::optional<unsigned char> takeRedirectedByte(bool wait) {
  if (console.inputEnded) return std::nullopt;
  // Reading a file or NUL never waits; a pipe can.
  if (console.inputIsPipe && !wait) {
    DWORD available = 0;
    if (!PeekNamedPipe(console.input, nullptr, 0, nullptr, &available, nullptr)) {
      // Only a pipe whose writer has gone is at its end; one that cannot
      // be peeked into (Wine's pipes) may still hold an answer for later.
      if (GetLastError() == ERROR_BROKEN_PIPE) console.inputEnded = true;
      return std::nullopt;
    }
    if (available == 0) return std::nullopt;
  }
  unsigned char byte = 0;
  DWORD got = 0;
  if (!ReadFile(console.input, &byte, 1, &got, nullptr) || got == 0) {
    console.inputEnded = true;
    return std::nullopt;
  }
  return byte;
}

// One key from the console, the way _getwch gives it: extended keys come as
// 0x00 or 0xE0 and their scan code.
std::string takeConsoleKey() {
  wint_t c = _getwch();
  if (c == 0 || c == 0xE0) {
    wint_t scan = _getwch();
    return std::string(1, '\0') + static_cast<char>(scan & 0xFF);
  }
  std::optional<unsigned char> byte = cp437FromCodePoint(static_cast<char32_t>(c));
  if (!byte) return std::string(2, '\0');
  return std::string(1, static_cast<char>(*byte));
}

}  // namespace

void startConsole() {
  if (console.started) return;
  // Whatever was read or written before the run (a test in this process)
  // says nothing about the run's own input and output.
  console = ConsoleState{};
  console.started = true;
  // A drive without a disk or a damaged medium fails the operation; it
  // never puts a dialog in front of the user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  console.output = GetStdHandle(screenHandle);
  console.input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  console.outputIsConsole = GetConsoleMode(console.output, &mode) != 0;
  if (console.outputIsConsole) {
    console.originalAttributes = screenInfo().wAttributes;
    console.attributes = console.originalAttributes;
  }
  console.inputIsConsole = GetConsoleMode(console.input, &console.originalInputMode) != 0;
  console.inputIsPipe = GetFileType(console.input) == FILE_TYPE_PIPE;
  if (console.output == INVALID_HANDLE_VALUE || console.output == nullptr) console.outputBroken = true;
  if (console.input == INVALID_HANDLE_VALUE || console.input == nullptr) console.inputEnded = true;
  SetConsoleCtrlHandler(onControlEvent, TRUE);
  std::atexit(restoreConsole);
}

void restoreConsole() {
  if (!console.started) return;
  console.started = false;
  if (console.outputIsConsole && screenInfo().dwCursorPosition.X != 0) {
    DWORD written = 0;
    WriteConsoleW(console.output, L"\r\n", 2, &written, nullptr);
  }
  giveConsoleBack();
}

void holdInterrupts() {
  if (recordHeld) return;
  AcquireSRWLockExclusive(&recordBeingWritten);
  recordHeld = true;
}

// Console events come on a thread of their own anyway.
void startThreadsKeptFromSignals(const std::function<void()>& start) { start(); }

void releaseInterrupts() {
  if (!recordHeld) return;
  recordHeld = false;
  ReleaseSRWLockExclusive(&recordBeingWritten);
}

namespace host {

bool outputIsTerminal() { return console.outputIsConsole; }

void writePlain(std::string_view bytes) { writeRedirected(bytes); }

int terminalColumn() { return screenInfo().dwCursorPosition.X + 1; }

int terminalWidth() { return screenInfo().dwSize.X; }

void terminalText(std::string_view text) { writeToConsole(text); }

void terminalLineEnd() { writeToConsole("\r\n"); }

void terminalColours(int foreground, int background) {
  WORD back = background < 0 ? static_cast<WORD>(console.attributes & 0xF0) : static_cast<WORD>((background & 0x0F) << 4);
  applyAttributes(static_cast<WORD>(back | (foreground & 0x0F)));
}

void terminalCursorColumn(int column) {
  COORD at = screenInfo().dwCursorPosition;
  at.X = static_cast<SHORT>(column - 1);
  SetConsoleCursorPosition(console.output, at);
}

void terminalCounter(int column, std::string_view counter) {
  terminalCursorColumn(column);
  writeToConsole(counter);
}

void useStandardErrorAsScreen() { screenHandle = STD_ERROR_HANDLE; }

void writeListOutput(std::string_view bytes, Location location) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == INVALID_HANDLE_VALUE || output == nullptr) throw Failure{kFailureOther, location};
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      throw Failure{failureNumberForWindowsError(GetLastError()), location};
    }
    if (written == 0) throw Failure{failureNumberForWindowsError(ERROR_DISK_FULL), location};
    bytes.remove_prefix(written);
  }
}

bool errorIsOutput() {
  // The screen is standard error itself.
  if (screenHandle == STD_ERROR_HANDLE) return true;
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == INVALID_HANDLE_VALUE || error == nullptr) return true;  // nowhere to say it
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (error == output) return true;
  DWORD mode = 0;
  bool outputIsConsole = GetConsoleMode(output, &mode) != 0;
  bool errorIsConsole = GetConsoleMode(error, &mode) != 0;
  if (outputIsConsole || errorIsConsole) return outputIsConsole && errorIsConsole;  // a process has one console
  // A file both were sent to, by one open (2>&1) or by two: the same file
  // on the same volume. A pipe shows no identity to compare: two pipes are
  // taken as one, which at worst leaves the line in the output's pipe alone.
  DWORD type = GetFileType(error);
  if (GetFileType(output) != type) return false;
  if (type != FILE_TYPE_DISK) return type == FILE_TYPE_PIPE;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  if (!GetFileInformationByHandle(output, &a) || !GetFileInformationByHandle(error, &b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

void writeErrorLine(std::string_view line) {
  char bytes[128];
  std::size_t size = line.copy(bytes, sizeof bytes - 2);
  bytes[size++] = '\r';
  bytes[size++] = '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, static_cast<DWORD>(size), &written, nullptr);
}

bool inputIsTerminal() { return console.inputIsConsole; }

std::optional<unsigned char> readInputByte(bool wait) { return takeRedirectedByte(wait); }

std::string terminalKey(bool wait) {
  if (!wait && !_kbhit()) return {};
  return takeConsoleKey();
}

// Ctrl-C here is an answer, not an interrupt.
void beginAnswer() { SetConsoleMode(console.input, console.originalInputMode & ~DWORD{ENABLE_PROCESSED_INPUT}); }

void endAnswer() { SetConsoleMode(console.input, console.originalInputMode); }

}  // namespace host

}  // namespace klangix
