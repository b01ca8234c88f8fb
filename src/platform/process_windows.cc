#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/process.h"

namespace klangix {
namespace {

// Past the program name by the rules Windows itself uses: quoted up to the
// closing quote, otherwise up to the first blank or tab.
const wchar_t* afterProgramName(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  return line;
}

}  // namespace

std::string readCommandTail(int, char**) {
  const wchar_t* tail = afterProgramName(GetCommandLineW());
  while (*tail == L' ') ++tail;
  int length = static_cast<int>(wcslen(tail));
  if (length == 0) return {};
  BOOL defaulted = FALSE;
  int size = WideCharToMultiByte(437, WC_NO_BEST_FIT_CHARS, tail, length, nullptr, 0, "?", &defaulted);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(437, WC_NO_BEST_FIT_CHARS, tail, length, out.data(), size, "?", &defaulted);
  return out;
}

void exitProcess(int status) {
  restoreConsole();
  std::exit(status);
}

}  // namespace klangix
