#include "app/command_line.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "base/texts.h"
#include "dos/command_tail.h"
#include "dos/cp437.h"

namespace klangix {
namespace {

bool contains(const std::string& text, std::string_view token) {
  return text.find(token) != std::string::npos;
}

// The argument text, and beside it the same text as typed, cut at the same
// places: upper-casing keeps every byte where it is.
struct ArgumentText {
  std::string upper;
  std::string typed;
};

// One pass, left to right; what the cuts join together is not searched again.
void removeEvery(ArgumentText& text, std::string_view token) {
  ArgumentText out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.upper.find(token, from);
    if (at == std::string::npos) break;
    out.upper.append(text.upper, from, at - from);
    out.typed.append(text.typed, from, at - from);
    from = at + token.size();
  }
  out.upper.append(text.upper, from, std::string::npos);
  out.typed.append(text.typed, from, std::string::npos);
  text = std::move(out);
}

void trimBlanks(ArgumentText& text) {
  std::size_t first = text.upper.find_first_not_of(' ');
  if (first == std::string::npos) {
    text = ArgumentText{};
    return;
  }
  std::size_t last = text.upper.find_last_not_of(' ');
  text.upper = text.upper.substr(first, last - first + 1);
  text.typed = text.typed.substr(first, last - first + 1);
}

struct Switch {
  char letter;  // searched as " -E" and "/E"
  bool RunSettings::*flag;
};

constexpr Switch kSwitches[] = {
    {'E', &RunSettings::sortByExtension},
    {'K', &RunSettings::omitChannels},
    {'U', &RunSettings::avoidUmlauts},
};

// The command tail keeps the switches at the end of a host path as
// switches; it must know the same letters, in the order they are worked
// through.
constexpr bool sameLettersAsTheTail() {
  if (std::size(kSwitches) != kSwitchLetters.size()) return false;
  for (std::size_t i = 0; i < std::size(kSwitches); ++i) {
    if (kSwitches[i].letter != kSwitchLetters[i]) return false;
  }
  return true;
}
static_assert(sameLettersAsTheTail());

void splitDirectoryAndMask(const ArgumentText& argument, RunSettings& settings) {
  const std::string& text = argument.upper;
  if (!contains(text, ".")) {
    settings.targetDirectory = text;
    settings.fileMask.clear();
  } else if (!contains(text, "\\") && !contains(text, ":")) {
    settings.targetDirectory.clear();
    settings.fileMask = text;
  } else {
    std::size_t p = text.find_last_of("\\:");
    settings.targetDirectory = text.substr(0, p + 1);
    settings.fileMask = text.substr(p + 1);
  }
  settings.typedDirectory = argument.typed.substr(0, settings.targetDirectory.size());
  const std::string& directory = settings.targetDirectory;
  if (!directory.empty() && directory.back() != '\\' && directory.back() != ':') {
    settings.targetDirectory += '\\';
  }
  if (settings.fileMask.empty()) settings.fileMask = "*.*";
}

// N of "--jobs=N": decimal digits without sign or leading zero, from 1 to
// kMostJobs.
std::optional<int> jobsOf(std::string_view word) {
  if (!word.starts_with("--jobs=")) return std::nullopt;
  std::string_view digits = word.substr(7);
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return std::nullopt;
  int jobs = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    jobs = jobs * 10 + (c - '0');
  }
  if (jobs > kMostJobs) return std::nullopt;
  return jobs;
}

// The options of today's tools: whole words, case-sensitive, which a DOS
// tail cannot hold. A word that starts with "--" and matches no row is
// refused; a new long option is a row here and nothing else.
struct WholeWordOption {
  std::string_view name;
  // --help, --version and -h are asked for alone; a word beside them is a
  // mistake, not a directory to list. They stay in the tail, which reads
  // them when they stand alone.
  bool alone;
  // For an option with a value ("--jobs=N"; the name alone counts too):
  // whether the word holds one the program takes. Null: no value.
  bool (*takesValue)(std::string_view word);
  std::string_view valueRefused;
  // Puts what the word says into the settings; the word leaves the tail.
  void (*apply)(std::string_view word, RunSettings& settings);
};

constexpr WholeWordOption kWholeWordOptions[] = {
    {"--help", true, nullptr, {}, nullptr},
    {"-h", true, nullptr, {}, nullptr},
    {"--version", true, nullptr, {}, nullptr},
    {"--more-formats", false, nullptr, {},
     [](std::string_view, RunSettings& settings) { settings.moreFormats = true; }},
    {"--host-names", false, nullptr, {},
     [](std::string_view, RunSettings& settings) { settings.hostNames = true; }},
    {"--utf8", false, nullptr, {}, [](std::string_view, RunSettings& settings) { settings.utf8 = true; }},
    {"--tree", false, nullptr, {}, [](std::string_view, RunSettings& settings) { settings.tree = true; }},
    {"--merge", false, nullptr, {}, [](std::string_view, RunSettings& settings) { settings.merge = true; }},
    {"--packed", false, nullptr, {}, [](std::string_view, RunSettings& settings) { settings.packed = true; }},
    {"--stdout", false, nullptr, {},
     [](std::string_view, RunSettings& settings) { settings.toStandardOutput = true; }},
    {"--quiet", false, nullptr, {}, [](std::string_view, RunSettings& settings) { settings.quiet = true; }},
    {"--yes", false, nullptr, {}, [](std::string_view, RunSettings& settings) { settings.yes = true; }},
    {"--jobs", false, [](std::string_view word) { return jobsOf(word).has_value(); }, texts::kJobsRefused,
     [](std::string_view word, RunSettings& settings) { settings.jobs = *jobsOf(word); }},
};

const WholeWordOption* wholeWordOption(std::string_view word) {
  for (const WholeWordOption& option : kWholeWordOptions) {
    if (word == option.name) return &option;
    if (option.takesValue != nullptr && word.size() > option.name.size() &&
        word.starts_with(option.name) && word[option.name.size()] == '=') {
      return &option;
    }
  }
  return nullptr;
}

// The word goes to a terminal: an escape sequence in it must not act there.
std::string unknownOption(std::string_view word) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string line(texts::kUnknownOption);
  for (char c : word) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      line += "\\x";
      line += kHexDigits[byte >> 4];
      line += kHexDigits[byte & 0x0F];
    } else {
      line += c;
    }
  }
  line += texts::kUnknownOptionEnd;
  return line;
}

}  // namespace

std::optional<std::string> commandLineRefusal(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    const WholeWordOption* option = wholeWordOption(word);
    if (option == nullptr) {
      if (word.starts_with("--")) return unknownOption(word);
      continue;
    }
    if (option->alone && words.size() > 1) return unknownOption(word);
    if (option->takesValue != nullptr && !option->takesValue(word)) {
      return std::string(option->valueRefused);
    }
  }
  return std::nullopt;
}

ParsedCommandLine readCommandLine(const HostCommandLine& typed, const TailOf& tailOf) {
  ParsedCommandLine result;
  result.refusal = commandLineRefusal(typed.typedLine ? typedWords(*typed.typedLine) : typed.arguments);
  if (result.refusal) return result;
  HostCommandLine left = typed;
  RunSettings options;
  auto takenOut = [&options](std::string_view word) {
    const WholeWordOption* option = wholeWordOption(word);
    if (option == nullptr || option->apply == nullptr) return false;
    option->apply(word, options);
    return true;
  };
  if (left.typedLine) {
    takeWords(*left.typedLine, takenOut);
  } else {
    std::vector<std::string_view> arguments(typed.arguments.begin(), typed.arguments.end());
    takeArguments(arguments, takenOut);
    left.arguments.assign(arguments.begin(), arguments.end());
  }
  // The rows have set their settings; the tail adds its own to them.
  return parseCommandLine(tailOf(left), options);
}

ParsedCommandLine parseCommandLine(std::string_view commandTail, const RunSettings& start) {
  ParsedCommandLine result;
  result.settings = start;
  commandTail.remove_prefix(std::min(commandTail.find_first_not_of(' '), commandTail.size()));
  // The usual spellings of a Unix tool, taken only when they stand alone.
  // -h is how help is asked for today; as a DOS tail it could only name a
  // directory called -H.
  if (commandTail == "--help" || commandTail == "-h") {
    result.helpRequested = true;
    result.longOptionsShown = true;
    return result;
  }
  if (commandTail == "--version") {
    result.versionRequested = true;
    return result;
  }
  // The blank in front lets a switch at the very start match " -E".
  ArgumentText argumentText{" " + toUpperCp437(commandTail), " " + std::string(commandTail)};
  const std::string& upper = argumentText.upper;
  if (upper.size() < 2 || contains(upper, " -?") || contains(upper, "/?")) {
    result.helpRequested = true;
    return result;
  }
  RunSettings& settings = result.settings;
  for (const Switch& option : kSwitches) {
    const char minusToken[] = {' ', '-', option.letter};
    const char slashToken[] = {'/', option.letter};
    std::string_view minus(minusToken, sizeof minusToken);
    std::string_view slash(slashToken, sizeof slashToken);
    if (!contains(argumentText.upper, minus) && !contains(argumentText.upper, slash)) continue;
    removeEvery(argumentText, minus);
    removeEvery(argumentText, slash);
    settings.*option.flag = true;
  }
  settings.channelSuffix = settings.avoidUmlauts ? texts::kChannelSuffixWithoutUmlauts : texts::kChannelSuffix;
  trimBlanks(argumentText);
  splitDirectoryAndMask(argumentText, settings);
  return result;
}

}  // namespace klangix
