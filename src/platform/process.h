#pragma once

#include <string>

namespace klangix {

struct CommandLine {
  // The text after the program name, as DOS hands it over (see
  // command_tail.h for how separate arguments become one text), without
  // the long options below.
  std::string tail;
  bool moreFormats = false;  // --more-formats
};
CommandLine readCommandLine(int argc, char** argv);

// Restores the console and ends the process.
[[noreturn]] void exitProcess(int status);

}  // namespace klangix
