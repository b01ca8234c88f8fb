#pragma once

#include <string>

namespace klangix {

// Filled once from the command tail, only read afterwards.
struct RunSettings {
  std::string targetDirectory;  // empty, or ending in "\" or ":"
  std::string fileMask = "*.*";  // never empty
  bool sortByExtension = false;  // -E
  bool omitChannels = false;     // -K
  bool avoidUmlauts = false;     // -U
  std::string channelSuffix = " Kan\x84le)";  // ä; " Kanaele)" with -U
};

}  // namespace klangix
