#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/command_tail.h"

namespace klangix {

struct CommandLine {
  // The text after the program name, as DOS hands it over (see
  // command_tail.h for how separate arguments become one text), without
  // the long options below.
  std::string tail;
  bool moreFormats = false;  // --more-formats
  int jobs = kDefaultJobs;   // --jobs=N, the last good one given
};
// Every argument as the host split them (a typed line: its words, quotes
// kept), long options included, for the app to refuse a mistyped one
// before anything is read.
std::vector<std::string> commandWords(int argc, char** argv);
// Looks at the directories the arguments name, for their spelling.
CommandLine readCommandLine(int argc, char** argv);

// Restores the console and ends the process.
[[noreturn]] void exitProcess(int status);
// A command line the program cannot take: `message` and a line end on
// standard error, then the end with status 2, as tools of today do.
[[noreturn]] void exitRefusingCommandLine(std::string_view message);

}  // namespace klangix
