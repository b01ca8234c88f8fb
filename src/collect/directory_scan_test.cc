#include "collect/directory_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_system.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::CapturedOutput;
using testing::TempDir;

std::string dosDirectory(const std::string& hostPath) {
  std::string dos = hostPath;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos + "\\";
}

struct Scan {
  FileList list;
  std::string console;
};

Scan scan(const std::string& directory, const std::string& mask) {
  forgetDirectoryViews();
  Scan result;
  CapturedOutput output;
  scanDirectory(directory, mask, result.list);
  result.console = output.text();
  return result;
}

TEST(ScanDirectory, StopsAtFiveThousandNamesWithTheMessage) {
  for (int files : {5000, 5001}) {
    TempDir dir;
    for (int i = 0; i < files; ++i) dir.write("f" + std::to_string(i) + ".mod", "");
    Scan result = scan(dosDirectory(dir.path()), "*.*");
    EXPECT_EQ(result.list.names.size(), 5000u) << files;
    // Redirected output shows the counter once, at its last value and
    // column 30 (no phase message stands in front of it here).
    EXPECT_EQ(result.console, std::string(29, ' ') + " 5000 \nZu viele Dateien!\n\n") << files;
  }
}

TEST(ScanDirectory, ListsPlainAndReadOnlyFilesOnly) {
  TempDir dir;
  dir.write("SUBDIR/X.MOD", "");
  dir.write(".dotfile.mod", "");
  mkfifo(dir.file("FIFO.MOD").c_str(), 0644);
  dir.write("READONLY.MOD", "");
  chmod(dir.file("READONLY.MOD").c_str(), 0444);
  dir.write("ORDINARY.XM", "");
  dir.write("NOTES", "");
  Scan result = scan(dosDirectory(dir.path()), "*.*");
  std::sort(result.list.names.begin(), result.list.names.end());
  EXPECT_EQ(result.list.names, (std::vector<std::string>{"NOTES", "ORDINARY.XM", "READONLY.MOD"}));
  EXPECT_EQ(result.console, std::string(29, ' ') + " 3 \n");
}

TEST(ScanDirectory, FindsNothingInAMissingDirectoryOrDrive) {
  TempDir dir;
  for (std::string directory : {dosDirectory(dir.path()) + "MISSING\\", std::string("Q:\\"),
                                std::string("Q:")}) {
    Scan result = scan(directory, "*.*");
    EXPECT_TRUE(result.list.names.empty()) << directory;
    EXPECT_EQ(result.console, "\n") << directory;
  }
}

}  // namespace
}  // namespace klangix
