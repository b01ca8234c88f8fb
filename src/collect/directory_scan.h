#pragma once

#include <string_view>

#include "collect/file_list.h"

namespace klangix {

inline constexpr int kScanCounterColumn = 30;

// Fills `fileList` with the normal files of targetDirectory matching
// fileMask, in directory order, at most kMaxFiles; shows the count at
// column 30 and always ends the console line. A failing search is the end
// of the names, never an error.
void scanDirectory(std::string_view targetDirectory, std::string_view fileMask,
                   FileList& fileList);

}  // namespace klangix
