#include "app/command_line.h"

#include <algorithm>
#include <string>

#include "base/texts.h"
#include "dos/command_tail.h"
#include "dos/cp437.h"

namespace klangix {
namespace {

bool contains(const std::string& text, std::string_view token) {
  return text.find(token) != std::string::npos;
}

// One pass, left to right; what the cuts join together is not searched again.
std::string removeEvery(const std::string& text, std::string_view token) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(token, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    from = at + token.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string trimBlanks(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

struct Switch {
  std::string_view minusToken;
  std::string_view slashToken;
  bool RunSettings::*flag;
};

constexpr Switch kSwitches[] = {
    {" -E", "/E", &RunSettings::sortByExtension},
    {" -K", "/K", &RunSettings::omitChannels},
    {" -U", "/U", &RunSettings::avoidUmlauts},
};

void splitDirectoryAndMask(const std::string& text, RunSettings& settings) {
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
  const std::string& directory = settings.targetDirectory;
  if (!directory.empty() && directory.back() != '\\' && directory.back() != ':') {
    settings.targetDirectory += '\\';
  }
  if (settings.fileMask.empty()) settings.fileMask = "*.*";
}

// The options of today's tools: whole words, case-sensitive. A word that
// starts with "--" and matches no row is refused, so a new long option
// needs its row here as well as its reading in the platform bodies.
struct WholeWordOption {
  std::string_view name;
  // --help, --version and -h are asked for alone; a word beside them is a
  // mistake, not a directory to list.
  bool alone;
  // For an option with a value ("--jobs=N"; the name alone counts too):
  // whether the word holds one the program takes. Null: no value.
  bool (*takesValue)(std::string_view word);
  std::string_view valueRefused;
};

constexpr WholeWordOption kWholeWordOptions[] = {
    {"--help", true, nullptr, {}},
    {"-h", true, nullptr, {}},
    {"--version", true, nullptr, {}},
    {kMoreFormatsOption, false, nullptr, {}},
    {"--jobs", false, [](std::string_view word) { return jobsOf(word).has_value(); },
     texts::kJobsRefused},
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

ParsedCommandLine parseCommandLine(std::string_view commandTail) {
  ParsedCommandLine result;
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
  std::string argumentText(1, ' ');
  argumentText += toUpperCp437(commandTail);
  if (argumentText.size() < 2 || contains(argumentText, " -?") || contains(argumentText, "/?")) {
    result.helpRequested = true;
    return result;
  }
  RunSettings& settings = result.settings;
  for (const Switch& option : kSwitches) {
    if (!contains(argumentText, option.minusToken) && !contains(argumentText, option.slashToken)) {
      continue;
    }
    argumentText = removeEvery(argumentText, option.minusToken);
    argumentText = removeEvery(argumentText, option.slashToken);
    settings.*option.flag = true;
  }
  settings.channelSuffix = settings.avoidUmlauts ? texts::kChannelSuffixWithoutUmlauts : texts::kChannelSuffix;
  splitDirectoryAndMask(trimBlanks(argumentText), settings);
  return result;
}

}  // namespace klangix
