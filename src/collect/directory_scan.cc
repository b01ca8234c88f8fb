/*
 * Runs one directory search through findFirst and findNext and turns its hits into the slots of a
 * FileList, with a running count on the console if shown.
 */
#include "collect/directory_scan.h"

#include <optional>
#include <string>

#include "base/texts.h"
#include "platform/console.h"
#include "base/failure.h"
#include "platform/file_system.h"
#include "base/locations.h"

namespace klangix {

int scanDirectory(std::string_view targetDirectory, std::string_view fileMask, FileList& fileList,
                  const ScanWay& way) {
  const bool shown = way.shown;
  fileList.names.clear();
  fileList.hostNames.clear();
  // Joined as they stand: targetDirectory must already end in its separator or colon, as "E:" and
  // "*.XM" give "E:*.XM".
  std::string pattern = std::string(targetDirectory) + std::string(fileMask);
  std::optional<FoundName> first;
  try {
    // Only this first call can report an absent directory; a Failure from findNext() below goes
    // straight to the caller.
    first = findFirst(pattern, kLocationScan, way.threads, way.early);
  } catch (const Failure& failure) {
    if (!isAbsentDirectory(failure)) throw;
    if (shown) printLineEnd();
    return failure.failureNumber;
  }
  for (std::optional<FoundName> found = std::move(first); found; found = findNext()) {
    if (found->name == "." || found->name == "..") continue;
    fileList.names.emplace_back(found->name, found->entry);
    // Appended in step with names, so both vectors keep the same index for a file.
    if (way.keepHostNames) fileList.hostNames.emplace_back(found->hostName());
    if (shown) printCounter(kScanCounterColumn, static_cast<int>(fileList.names.size()));
    if (fileList.names.size() == kMaxFiles) {
      if (shown) {
        printLineEnd();
        printText(texts::kTooManyFiles);
        printLineEnd();
      }
      break;
    }
  }
  if (shown) printLineEnd();
  return 0;
}

}  // namespace klangix
