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

std::string convertSeparators(std::string argument) {
  std::size_t keepFrom = argument.size();
  while (keepFrom >= 2 && argument[keepFrom - 2] == '/' && isSwitchLetter(argument[keepFrom - 1])) {
    keepFrom -= 2;
  }
  for (std::size_t i = 0; i < keepFrom; ++i) {
    if (argument[i] == '/') argument[i] = '\\';
  }
  return argument;
}

}  // namespace

std::string commandTailFromArguments(const std::vector<std::string_view>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::optional<std::string> converted = utf8ToCp437Replacing(arguments[i], '?');
    std::string argument = converted ? std::move(*converted) : std::string(arguments[i]);
    if (i > 0) tail += ' ';
    tail += convertSeparators(std::move(argument));
  }
  std::size_t start = tail.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : tail.substr(start);
}

}  // namespace klangix
