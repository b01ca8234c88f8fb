#pragma once

#include <string>

#include "base/jobs.h"
#include "base/texts.h"
#include "collect/file_list.h"
#include "collect/listing_order.h"
#include "listing/listing_writer.h"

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
  bool packed = false;           // --packed
  bool toStandardOutput = false;  // --stdout: the list to standard output, the screen to standard error
  bool quiet = false;            // --quiet
  bool yes = false;              // --yes: every question answered "J", none shown
  int jobs = kDefaultJobs;       // --jobs=N, the last one given
  bool hostNames = false;        // --host-names
  bool utf8 = false;             // --utf8
  bool tree = false;             // --tree
  bool merge = false;            // --merge
  // targetDirectory as typed, letter case kept and without the separator
  // added: how a walk of a tree names the directories it reports.
  std::string typedDirectory;
  std::string channelSuffix{texts::kChannelSuffix};  // kChannelSuffixWithoutUmlauts with -U
};

// How the settings lay out a list's lines and order its names: the same for
// a run and for each directory of a walk.
inline RecordOptions recordOptionsOf(const RunSettings& settings) {
  return RecordOptions{.omitChannels = settings.omitChannels,
                       .avoidUmlauts = settings.avoidUmlauts,
                       .channelSuffix = settings.channelSuffix,
                       .hostNames = settings.hostNames,
                       .encoding = settings.utf8 ? ListEncoding::kUtf8 : ListEncoding::kCp437};
}
inline Formats formatsOf(const RunSettings& settings) {
  return Formats{.more = settings.moreFormats, .packed = settings.packed};
}
inline void orderForListing(FileList& fileList, const RunSettings& settings) {
  if (settings.hostNames) {
    orderByHostNames(fileList, settings.sortByExtension);
  } else {
    orderFileList(fileList, settings.sortByExtension);
  }
}

}  // namespace klangix
