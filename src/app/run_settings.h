#pragma once

#include <string>

#include "base/texts.h"

namespace klangix {

// Filled once from the command tail, only read afterwards.
struct RunSettings {
  std::string targetDirectory;  // empty, or ending in "\" or ":"
  std::string fileMask = "*.*";  // never empty
  bool sortByExtension = false;  // -E
  bool omitChannels = false;     // -K
  bool avoidUmlauts = false;     // -U
  bool moreFormats = false;      // --more-formats
  std::string channelSuffix{texts::kChannelSuffix};  // kChannelSuffixWithoutUmlauts with -U
};

}  // namespace klangix
