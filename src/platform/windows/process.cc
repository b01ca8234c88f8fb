#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "dos/command_tail.h"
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

// The line after the program name and its blanks, as UTF-8: a character
// outside code page 437 becomes "?" only after the dotted-directory test,
// which must not take it for a wildcard.
std::string typedLine() {
  const wchar_t* tail = afterProgramName(GetCommandLineW());
  while (*tail == L' ') ++tail;
  int length = static_cast<int>(wcslen(tail));
  if (length == 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, tail, length, nullptr, 0, nullptr, nullptr);
  std::string typed(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, tail, length, typed.data(), size, nullptr, nullptr);
  return typed;
}

}  // namespace

HostCommandLine hostCommandLine(int, char**) { return HostCommandLine{{}, typedLine()}; }

std::string commandTailOf(const HostCommandLine& left) {
  return commandTailFromCommandLine(left.typedLine.value_or(""), [](std::string_view path) {
    int wideSize = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), wideSize);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  });
}

char hostPathSeparator() { return '\\'; }

void exitProcess(int status) {
  restoreConsole();
  std::exit(status);
}

void exitRefusingCommandLine(std::string_view message) {
  std::string line = std::string(message) + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  exitProcess(2);
}

}  // namespace klangix
