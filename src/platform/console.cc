#include "platform/console.h"

#include <cstdlib>
#include <optional>

#include "dos/cp437.h"
#include "dos/plain_output.h"
#include "platform/host_console.h"
#include "platform/test_point.h"

namespace klangix {
namespace {

// When the output is no terminal, a log of it reads like the final screen.
PlainOutput plain;

// --quiet, and how many ShownAnyway live: text reaches the screen only
// while one does.
bool quiet = false;
int shownAnyway = 0;
bool silenced() { return quiet && shownAnyway == 0; }

// NO_COLOR set to anything but the empty text asks every program for the
// screen's own colours; the rest of the screen stays as it is.
bool coloursWanted() {
  static const bool wanted = [] {
    const char* noColour = std::getenv("NO_COLOR");
    return noColour == nullptr || *noColour == '\0';
  }();
  return wanted;
}

std::string takeKey(bool wait) {
  if (host::inputIsTerminal()) return host::terminalKey(wait);
  // Taken as it stands: on such an input ESC is the one byte 0x1B, never
  // the start of a sequence that would have to wait for more, and a run
  // takes no byte more than it uses, so that the next run reading the same
  // input finds its own answer.
  std::optional<unsigned char> byte = host::readInputByte(wait);
  return byte ? std::string(1, static_cast<char>(*byte)) : std::string();
}

}  // namespace

void putScreenOnStandardError() { host::useStandardErrorAsScreen(); }

void quietenConsole() { quiet = true; }
bool consoleIsQuiet() { return quiet; }
ShownAnyway::ShownAnyway() { ++shownAnyway; }
ShownAnyway::~ShownAnyway() { --shownAnyway; }

void writeListToStandardOutput(std::string_view bytes, Location location) { host::writeListOutput(bytes, location); }

void printText(std::string_view text) {
  if (silenced()) return;
  if (host::outputIsTerminal()) {
    // A text that would run past the right edge but fits one line starts
    // on the next line.
    auto width = static_cast<std::size_t>(host::terminalWidth());
    auto column = static_cast<std::size_t>(host::terminalColumn());
    if (column > 1 && column - 1 + text.size() > width && text.size() <= width) host::terminalLineEnd();
    host::terminalText(text);
    return;
  }
  // Plain ASCII needs no conversion, and so no memory: the failure report
  // must show also when memory has run out.
  if (isAscii(text) && !plain.counterPending) {
    host::writePlain(text);
    plain.column += static_cast<int>(text.size());
    return;
  }
  host::writePlain(plainText(plain, text));
}

void printLineEnd() {
  if (silenced()) return;
  if (host::outputIsTerminal()) {
    host::terminalLineEnd();
    return;
  }
  host::writePlain(plainLineEnd(plain));
}

void setColours(int foreground) {
  if (silenced()) return;
  if (host::outputIsTerminal() && coloursWanted()) host::terminalColours(foreground, -1);
}

void setColours(int foreground, int background) {
  if (silenced()) return;
  if (host::outputIsTerminal() && coloursWanted()) host::terminalColours(foreground, background);
}

void setCursorColumn(int column) {
  if (silenced()) return;
  if (host::outputIsTerminal()) {
    host::terminalCursorColumn(column);
    return;
  }
  host::writePlain(plainCursorColumn(plain, column));
}

void printCounter(int column, int value) {
  if (silenced()) return;
  if (host::outputIsTerminal()) {
    host::terminalCounter(column, counterText(value));
    return;
  }
  plainCounter(plain, column, value);
}

void echoToStandardError(std::string_view text) {
  if (host::errorIsOutput()) return;
  constexpr std::string_view kProgram = "klangix: ";
  char line[96];
  kProgram.copy(line, kProgram.size());
  std::size_t size = kProgram.size() + text.copy(line + kProgram.size(), sizeof line - kProgram.size());
  host::writeErrorLine(std::string_view(line, size));
}

bool outputIsTerminal() { return host::outputIsTerminal(); }
bool inputIsTerminal() { return host::inputIsTerminal(); }

unsigned char waitKey() {
  std::string key = takeKey(true);
  if (key.empty()) return 'N';  // input ended: nothing is deleted without a key
  return static_cast<unsigned char>(key[0]);
}

unsigned char ask(std::string_view question) {
  // From the question's first byte on, whatever is typed answers it: a
  // Ctrl-C typed as fast as the question shows is a key too.
  bool fromTerminal = host::inputIsTerminal();
  if (fromTerminal) host::beginAnswer();
  {
    // A quiet run shows the question where someone at a terminal answers it.
    std::optional<ShownAnyway> shown;
    if (fromTerminal) shown.emplace();
    printText(question);
    printLineEnd();
  }
  reachTestPoint(TestPoint::kQuestionShown);
  unsigned char key = waitKey();
  if (fromTerminal) host::endAnswer();
  return key;
}

std::string pollKey() { return takeKey(false); }

void (*testPointReached)(TestPoint) = nullptr;

}  // namespace klangix
