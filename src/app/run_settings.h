#pragma once

#include <string>

#include "base/jobs.h"
#include "base/texts.h"

namespace klangix {

// Everything a run needs, filled once from the command line (the DOS tail
// and the long options), only read afterwards.
struct RunSettings {
  std::string targetDirectory;  // empty, or ending in "\" or ":"
  std::string fileMask = "*.*";  // never empty
  bool sortByExtension = false;  // -E
  bool omitChannels = false;     // -K
  bool avoidUmlauts = false;     // -U
  bool moreFormats = false;      // --more-formats
  int jobs = kDefaultJobs;       // --jobs=N, the last one given
  bool tree = false;             // --tree
  // targetDirectory as typed, letter case kept and without the separator
  // added: how a walk of a tree names the directories it reports.
  std::string typedDirectory;
  std::string channelSuffix{texts::kChannelSuffix};  // kChannelSuffixWithoutUmlauts with -U
};

}  // namespace klangix
