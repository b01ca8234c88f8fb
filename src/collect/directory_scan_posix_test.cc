// The scan against what only POSIX file systems hold (FIFOs) and on a
// real terminal.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "collect/directory_scan.h"
#include "platform/file_system.h"
#include "collect/scan_capture.h"
#include "test_support/screen.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::TempDir;

using testing::Scan;
using testing::scan;

TEST(ScanDirectory, ListsPlainAndReadOnlyFilesOnly) {
  TempDir dir;
  dir.write("SUBDIR/X.MOD", "");
  // scanDirectory itself drops only "." and "..", so the search beneath it has to leave out the
  // dotfile, the FIFO and the directory; X.MOD in the result would mean that the scan went down
  // into SUBDIR.
  dir.write(".dotfile.mod", "");
  mkfifo(dir.file("FIFO.MOD").c_str(), 0644);
  dir.write("READONLY.MOD", "");
  chmod(dir.file("READONLY.MOD").c_str(), 0444);
  dir.write("ORDINARY.XM", "");
  dir.write("NOTES", "");
  Scan result = scan(dir.dosPath(), "*.*");
  std::vector<std::string> names;
  for (const FileName& name : result.list.names) names.push_back(name.text());
  // The scan keeps directory order, which the file system chooses, so the names are sorted before
  // comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NOTES", "ORDINARY.XM", "READONLY.MOD"}));
  // 29 blanks lead to column 30, where the counter begins with its own blank; the 3 stands in
  // column 31.
  EXPECT_EQ(result.console, std::string(29, ' ') + " 3 \n");
}

TEST(ScanDirectory, CountsAtColumnThirtyOnATerminal) {
  TempDir dir;
  // One file more than kMaxFiles: the count has to stop at 5000.
  for (int i = 0; i < 5001; ++i) dir.write("f" + std::to_string(i), "");
  testing::TerminalSession session({dir.path() + "/"}, dir.path());
  testing::RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 0);
  testing::Screen screen(result.output);
  EXPECT_EQ(screen.line(2), "Die Dateiliste wird erstellt: 5000");
  EXPECT_EQ(screen.line(2).substr(29, 6), " 5000");  // columns 30 to 34; 35 is the trailing blank
  EXPECT_EQ(screen.line(3), "Zu viele Dateien!");
  EXPECT_EQ(screen.line(4), "");
  EXPECT_EQ(screen.line(5), "Sortiere die Liste...");
  // Every update rewrites the counter in place, one write each.
  EXPECT_NE(result.output.find("erstellt:\x1b[30G 1 \x1b[30G 2 \x1b[30G 3 "), std::string::npos);
  EXPECT_NE(result.output.find("\x1b[30G 5000 \r\nZu viele Dateien!\r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace klangix
