#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_settings.h"

namespace klangix {

struct ParsedCommandLine {
  bool helpRequested = false;
  // --help or -h: the help screen and the lines of the long options.
  bool longOptionsShown = false;
  bool versionRequested = false;
  RunSettings settings;  // meaningless when help or the version is asked for
};

// Plain text matching on the upper-cased tail, not a tokenizer: a switch
// counts wherever its characters stand, and a "." anywhere means the last
// part is a mask. Prints nothing and cannot fail.
ParsedCommandLine parseCommandLine(std::string_view commandTail);

// Why the run must end before the banner, as the line for standard error,
// or none. `words` are the arguments as the host split them (a line typed
// on Windows: its words, quotes kept). The first word in order that is
// refused decides: a --jobs without a number from 1 to 256, a word that
// starts with "--" and is none of the long options, or --help, --version
// or -h beside any other word. Control bytes in the word are shown as
// \xNN, upper-case hex.
std::optional<std::string> commandLineRefusal(const std::vector<std::string>& words);

}  // namespace klangix
