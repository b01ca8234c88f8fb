#include "collect/directory_scan.h"

#include <optional>
#include <string>

#include "base/texts.h"
#include "platform/console.h"
#include "base/failure.h"
#include "platform/file_system.h"
#include "base/locations.h"

namespace klangix {

int scanDirectory(std::string_view targetDirectory, std::string_view fileMask, FileList& fileList, int threads) {
  fileList.names.clear();
  std::string pattern = std::string(targetDirectory) + std::string(fileMask);
  std::optional<std::string> first;
  try {
    first = findFirst(pattern, kLocationScan, threads);
  } catch (const Failure& failure) {
    if (!isAbsentDirectory(failure)) throw;
    printLineEnd();
    return failure.failureNumber;
  }
  for (std::optional<std::string> name = std::move(first); name; name = findNext()) {
    if (*name == "." || *name == "..") continue;
    fileList.names.emplace_back(*name);
    int count = static_cast<int>(fileList.names.size());
    printCounter(kScanCounterColumn, count);
    if (fileList.names.size() == kMaxFiles) {
      printLineEnd();
      printText(texts::kTooManyFiles);
      printLineEnd();
      break;
    }
  }
  printLineEnd();
  return 0;
}

}  // namespace klangix
