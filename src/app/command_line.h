#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_settings.h"
#include "platform/process.h"

namespace klangix {

struct ParsedCommandLine {
  // The line for standard error when the run must end before the banner.
  std::optional<std::string> refusal;
  bool helpRequested = false;
  // --help or -h: the help screen and the lines of the long options.
  bool longOptionsShown = false;
  bool versionRequested = false;
  RunSettings settings;  // meaningless when help or the version is asked for
};

// The command line as the host handed it over: a refusal (below), or the
// long options taken out into the settings and the rest read as the DOS
// tail, which `tailOf` forms by the host's rules. Only `tailOf` looks at
// the file system, and only when nothing is refused.
using TailOf = std::function<std::string(const HostCommandLine&)>;
ParsedCommandLine readCommandLine(const HostCommandLine& typed, const TailOf& tailOf);

// The DOS tail alone: plain text matching on the upper-cased tail, not a tokenizer: a switch
// counts wherever its characters stand, and a "." anywhere means the last
// part is a mask. Prints nothing and cannot fail. What the tail does not
// hold (the long options) is taken from `start`.
ParsedCommandLine parseCommandLine(std::string_view commandTail, const RunSettings& start = {});

// Why the run must end before the banner, as the line for standard error,
// or none. `words` are the arguments as the host split them (a line typed
// on Windows: its words, quotes kept). The first word in order that is
// refused decides: a --jobs without a number from 1 to 256, a word that
// starts with "--" and is none of the long options, or --help, --version
// or -h beside any other word. Control bytes in the word are shown as
// \xNN, upper-case hex.
std::optional<std::string> commandLineRefusal(const std::vector<std::string>& words);

}  // namespace klangix
