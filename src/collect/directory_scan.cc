#include "collect/directory_scan.h"

#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/file_system.h"

namespace klangix {

void scanDirectory(std::string_view targetDirectory, std::string_view fileMask,
                   FileList& fileList) {
  fileList.names.clear();
  std::string pattern = std::string(targetDirectory) + std::string(fileMask);
  for (std::optional<std::string> name = findFirst(pattern); name; name = findNext()) {
    if (*name == "." || *name == "..") continue;
    fileList.names.emplace_back(*name);
    int count = static_cast<int>(fileList.names.size());
    printCounter(kScanCounterColumn, count);
    if (fileList.names.size() == kMaxFiles) {
      printLineEnd();
      printText("Zu viele Dateien!");
      printLineEnd();
      break;
    }
  }
  printLineEnd();
}

}  // namespace klangix
