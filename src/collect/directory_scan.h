#pragma once

#include <string_view>

#include "collect/file_list.h"
#include "platform/file_system.h"

namespace klangix {

inline constexpr int kScanCounterColumn = 30;

// How a directory is scanned. `threads` and `early`: as findFirst's. Not
// `shown` (a walk of a tree): the same names, and nothing on the console.
// With `keepHostNames` each name's host name goes into fileList.hostNames.
struct ScanWay {
  int threads = 1;
  const EarlyReads* early = nullptr;
  bool shown = true;
  bool keepHostNames = false;
};

// Fills `fileList` with the normal files of targetDirectory matching
// fileMask, in directory order, at most kMaxFiles; shows the count at
// column 30 and always ends the console line. Returns 0, or the failure
// number that says why nothing could be searched when the directory is not
// there (the list is then empty); any other failure of the search ends the
// run.
int scanDirectory(std::string_view targetDirectory, std::string_view fileMask, FileList& fileList,
                  const ScanWay& way = {});

}  // namespace klangix
