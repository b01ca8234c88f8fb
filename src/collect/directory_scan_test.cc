/*
 * Checks how a scan ends at the 5000-name limit and where there is nothing to find, by the names
 * kept, the number returned and the exact console text.
 */
#include "collect/directory_scan.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "collect/scan_capture.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::TempDir;

using testing::Scan;
using testing::scan;

TEST(ScanDirectory, StopsAtFiveThousandNamesWithTheMessage) {
  // 5000 files end like 5001, since the size is compared after each append and before the next
  // name is asked for.
  for (int files : {5000, 5001}) {
    TempDir dir;
    for (int i = 0; i < files; ++i) dir.write("f" + std::to_string(i) + ".mod", "");
    Scan result = scan(dir.dosPath(), "*.*");
    EXPECT_EQ(result.list.names.size(), 5000u) << files;
    // Redirected output shows the counter once, at its last value and
    // column 30 (no phase message stands in front of it here).
    EXPECT_EQ(result.console, std::string(29, ' ') + " 5000 \nZu viele Dateien!\n\n") << files;
  }
}

TEST(ScanDirectory, FindsNothingInAMissingDirectoryOrDrive) {
  TempDir dir;
  const struct {
    std::string directory;
    int absentDirectory;
  } cases[] = {{dir.dosPath() + "MISSING\\", 76}, {"Q:\\", 68}, {"Q:", 68}, {dir.dosPath(), 0}};
  // The last case is an existing, empty directory: its list and console match those of the absent
  // ones, and only the 0 tells it apart.
  for (const auto& [directory, absentDirectory] : cases) {
    Scan result = scan(directory, "*.*");
    EXPECT_TRUE(result.list.names.empty()) << directory;
    EXPECT_EQ(result.absentDirectory, absentDirectory) << directory;
    EXPECT_EQ(result.console, "\n") << directory;
  }
}

}  // namespace
}  // namespace klangix
