#include "dos/command_tail.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "dos/cp437.h"

namespace klangix {
namespace {

bool isSwitchLetter(char c) {
  char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return upper == '?' || kSwitchLetters.find(upper) != std::string_view::npos;
}

// The end of the word of a typed line that starts at `start`: the first
// blank outside double quotes.
std::size_t wordEnd(std::string_view typed, std::size_t start) {
  bool quoted = false;
  std::size_t at = start;
  for (; at < typed.size() && (quoted || typed[at] != ' '); ++at) {
    if (typed[at] == '"') quoted = !quoted;
  }
  return at;
}

// Where the run of switches ("/E", "/K", "/U", "/?") that ends an argument
// starts; the argument's size when there is none.
std::size_t switchRunStart(std::string_view argument) {
  std::size_t start = argument.size();
  while (start >= 2 && argument[start - 2] == '/' && isSwitchLetter(argument[start - 1])) start -= 2;
  return start;
}

// A path with a "." reads as a mask in its last part; where that part is a
// directory, the search could only find nothing there, and would put the
// question about the list of the directory above. Typed wildcards keep the
// old reading: they cannot name a directory.
void markDottedDirectory(std::string& path, const DirectoryTest& isDirectory, char separator) {
  if (!isDirectory || path.empty() || path.find('.') == std::string::npos) return;
  if (path.find_first_of("*?") != std::string::npos) return;
  char last = path.back();
  if (last == '/' || last == '\\' || last == ':') return;
  if (isDirectory(path)) path += separator;
}

}  // namespace

std::string commandTailFromArguments(const std::vector<std::string_view>& arguments,
                                     const PathSpeller& spell, const DirectoryTest& isDirectory) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view typed = arguments[i];
    std::size_t switches = typed.size() - switchRunStart(typed);
    std::string argument(typed.substr(0, typed.size() - switches));
    if (spell) argument = spell(argument);
    markDottedDirectory(argument, isDirectory, '/');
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

std::string commandTailFromCommandLine(std::string_view typed, const DirectoryTest& isDirectory) {
  std::string tail;
  std::size_t at = 0;
  while (at < typed.size()) {
    if (typed[at] == ' ') {
      tail += ' ';
      ++at;
      continue;
    }
    // One word, the quotes dropped.
    std::size_t end = wordEnd(typed, at);
    std::string word;
    std::remove_copy(typed.begin() + static_cast<std::ptrdiff_t>(at), typed.begin() + static_cast<std::ptrdiff_t>(end),
                     std::back_inserter(word), '"');
    at = end;
    std::size_t switches = word.size() - switchRunStart(word);
    std::string path = word.substr(0, word.size() - switches);
    markDottedDirectory(path, isDirectory, '\\');
    tail += path + word.substr(word.size() - switches);
  }
  std::optional<std::string> converted = utf8ToCp437Replacing(tail, '?');
  std::string result = converted ? std::move(*converted) : std::move(tail);
  std::size_t start = result.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : result.substr(start);
}

std::vector<std::string> takeArguments(std::vector<std::string_view>& arguments, const WordTest& is) {
  std::vector<std::string> taken;
  std::vector<std::string_view> kept;
  for (std::string_view argument : arguments) {
    if (is(argument)) {
      taken.emplace_back(argument);
    } else {
      kept.push_back(argument);
    }
  }
  arguments = std::move(kept);
  return taken;
}

std::vector<std::string> takeWords(std::string& typed, const WordTest& is) {
  std::vector<std::string> taken;
  std::size_t at = 0;
  while (at < typed.size()) {
    if (typed[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t start = at;
    at = wordEnd(typed, start);
    std::string_view word = std::string_view(typed).substr(start, at - start);
    if (!is(word)) continue;
    taken.emplace_back(word);
    std::size_t from = start;
    std::size_t to = at;
    if (from > 0) {
      --from;  // the blank in front
    } else if (to < typed.size()) {
      ++to;  // first word: the blank behind
    }
    typed.erase(from, to - from);
    at = from;
  }
  return taken;
}

std::vector<std::string> typedWords(std::string_view typed) {
  std::string rest(typed);
  return takeWords(rest, [](std::string_view) { return true; });
}

}  // namespace klangix
