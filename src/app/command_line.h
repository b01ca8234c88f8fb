#pragma once

#include <string_view>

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

}  // namespace klangix
