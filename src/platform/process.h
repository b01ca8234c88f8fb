#pragma once

#include <string>

namespace klangix {

// The text after the program name, as DOS hands it over (see command_tail.h
// for how separate arguments become one text).
std::string readCommandTail(int argc, char** argv);

// Restores the console and ends the process.
[[noreturn]] void exitProcess(int status);

}  // namespace klangix
