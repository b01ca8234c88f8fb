#include "platform/command_tail.h"

#include <optional>

#include "platform/cp437.h"

namespace klangix {
namespace {

bool isSwitchLetter(char c) {
  switch (c) {
    case 'E': case 'e': case 'K': case 'k': case 'U': case 'u': case '?':
      return true;
    default:
      return false;
  }
}

// Where the run of switches ("/E", "/K", "/U", "/?") that ends an argument
// starts; the argument's size when there is none.
std::size_t switchRunStart(std::string_view argument) {
  std::size_t start = argument.size();
  while (start >= 2 && argument[start - 2] == '/' && isSwitchLetter(argument[start - 1])) start -= 2;
  return start;
}

}  // namespace

std::string commandTailFromArguments(const std::vector<std::string_view>& arguments,
                                     const PathSpeller& spell) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view typed = arguments[i];
    std::size_t switches = typed.size() - switchRunStart(typed);
    std::string argument(typed.substr(0, typed.size() - switches));
    if (spell) argument = spell(argument);
    argument += typed.substr(typed.size() - switches);
    std::optional<std::string> converted = utf8ToCp437Replacing(argument, '?');
    if (converted) argument = std::move(*converted);
    // The switches are plain ASCII, so they keep their length.
    std::size_t pathLength = argument.size() - switches;
    for (std::size_t at = 0; at < pathLength; ++at) {
      if (argument[at] == '/') argument[at] = '\\';
    }
    if (i > 0) tail += ' ';
    tail += argument;
  }
  std::size_t start = tail.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : tail.substr(start);
}

}  // namespace klangix
