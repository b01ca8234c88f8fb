#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace klangix {

// The command line as the host hands it over, after the program name:
// POSIX the arguments one by one; Windows the line as typed, in UTF-8.
struct HostCommandLine {
  std::vector<std::string> arguments;
  std::optional<std::string> typedLine;
};
HostCommandLine hostCommandLine(int argc, char** argv);
// The DOS command tail of what is left of it once the long options are
// out (command_tail.h): joined and spelled by the host's rules, which look
// at the directories the words name.
std::string commandTailOf(const HostCommandLine& left);

// The separator the host's own paths are shown with: "/", on Windows "\".
char hostPathSeparator();

// Restores the console and ends the process.
[[noreturn]] void exitProcess(int status);
// A command line the program cannot take: `message` and a line end on
// standard error, then the end with status 2, as tools of today do.
[[noreturn]] void exitRefusingCommandLine(std::string_view message);

}  // namespace klangix
