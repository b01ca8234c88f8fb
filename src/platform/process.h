#pragma once

#include <string>

namespace klangix {

// The text after the program name, as DOS hands it over (see command_tail.h
// for how separate arguments become one text).
std::string readCommandTail(int argc, char** argv);

// Ctrl-C, SIGTERM and the like wait between these two calls and act at the
// second, so that an interrupted run leaves only complete lines behind.
void holdInterrupts();
void releaseInterrupts();

// Restores the console and ends the process.
[[noreturn]] void exitProcess(int status);

}  // namespace klangix
