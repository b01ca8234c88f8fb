#pragma once

#include <string>

#include "collect/directory_scan.h"
#include "platform/file_system.h"
#include "test_support/captured_output.h"

namespace klangix::testing {

// One scan as its tests see it: the names, what the console got, and the
// failure number of a directory that is not there.
struct Scan {
  FileList list;
  std::string console;
  int absentDirectory = 0;
};

inline Scan scan(const std::string& directory, const std::string& mask) {
  forgetDirectoryViews();
  Scan result;
  CapturedOutput output;
  result.absentDirectory = scanDirectory(directory, mask, result.list);
  result.console = output.text();
  return result;
}

}  // namespace klangix::testing
