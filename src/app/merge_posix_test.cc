// --merge where only POSIX shows it: names as the disk holds them, a link
// or a FIFO in the old list's place, a file size limit, ESC in a terminal.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/texts.h"
#include "test_support/listing_line.h"
#include "test_support/module_bytes.h"
#include "test_support/screen.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::header;
using testing::listLine;
using testing::PlainRun;
using testing::RunResult;
using testing::TempDir;
using testing::TerminalSession;

// The title stands at offset 0 and the four bytes of the tag at 1080, so 1084 bytes are just
// enough to hold both.
std::string mod(std::string_view title) { return header(1084, {{0, std::string(title)}, {1080, "M.K."}}); }

// With host names an old block may name its file in quotes or by its 8.3 name, and a quoted name
// must match letter for letter. The first two blocks mean the same file: one fresh line stands for
// both first lines, and their continuation lines follow it in the old order, "zweite" before
// "dritte".
TEST(MergePosix, HostNamesNameTheFilesOfTheirBlocks) {
  TempDir dir;
  dir.write("The Long Song.mod", mod("Lang"));
  dir.write("tune.mod", mod("Mein Lied"));
  dir.write("Read Me.txt", "text");
  dir.write("FILES.BBS",
            "\"The Long Song.mod\" alt\r\n"
            " zweite Zeile\r\n"
            "THELON~1.MOD  by its 8.3 name\r\n"
            " dritte Zeile\r\n"
            "TUNE.MOD  the 8.3 name of tune.mod\r\n"
            "\"Read Me.txt\" kept\r\n"
            "\"the long song.mod\" another letter case: no such file\r\n");
  PlainRun run = testing::runPlain({dir.path() + "/", "--host-names", "--merge"}, dir.path(), "n");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(dir.read("FILES.BBS"), "\"Read Me.txt\" kept\r\n"
                                   "\"The Long Song.mod\" Lang\r\n zweite Zeile\r\n dritte Zeile\r\n" +
                                       listLine("tune.mod", "Mein Lied"));
  // The two are the second block for the long name and the quoted name in the wrong case. A first
  // line replaced by a module's fresh one, as for TUNE.MOD, is not counted. The newline in front
  // keeps a 12 from passing for a 2.
  EXPECT_TRUE(run.output.ends_with("\n2" + std::string(texts::kDescriptionsRemoved) + "\n")) << run.output;
}

// Refused as a run without --merge refuses them after "j"; nothing changes.
TEST(MergePosix, ALinkOrAFifoInTheListsPlaceIsRefused) {
  TempDir dir;
  dir.write("TUNE.MOD", mod("Mein Lied"));
  dir.write("outside/secret", "TUNE.MOD  not the area's\r\n");
  for (bool fifo : {false, true}) {
    // Finds nothing in the first pass. In the second it removes the link itself, not its target;
    // left there, the link would make mkfifo() fail.
    std::filesystem::remove(dir.file("FILES.BBS"));
    if (fifo) {
      ASSERT_EQ(mkfifo(dir.file("FILES.BBS").c_str(), 0644), 0);
    } else {
      ASSERT_EQ(symlink(dir.file("outside/secret").c_str(), dir.file("FILES.BBS").c_str()), 0);
    }
    PlainRun run = testing::runPlain({dir.path() + "/", "--merge"}, dir.path(), "");
    EXPECT_EQ(run.exitStatus, 75) << fifo;
    // A FIFO is no file the search shows: the new list finds it in its way.
    EXPECT_TRUE(run.output.ends_with(fifo ? "Error 75 at pgm-ctr: 41\n" : "Error 75 at pgm-ctr: 11\n")) << run.output;
    struct stat info;
    // lstat() looks at the entry itself; stat() would follow the link and report the regular file
    // behind it.
    ASSERT_EQ(lstat(dir.file("FILES.BBS").c_str(), &info), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
    EXPECT_EQ(dir.read("outside/secret"), "TUNE.MOD  not the area's\r\n");
    EXPECT_EQ(testing::unfinishedListsIn(dir.path()), std::vector<std::string>{});
  }
}

TEST(MergePosix, AFailureMidwayLeavesTheOldList) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) dir.write("M" + std::to_string(i) + ".MOD", mod("Titel " + std::to_string(i)));
  const std::string old = "; Kopf\r\nM1.MOD  alt\r\n zweite Zeile\r\nGONE.ZIP  weg\r\n";
  dir.write("FILES.BBS", old);
  PlainRun run = testing::runPlain({dir.path() + "/", "--merge"}, dir.path(), "", [] {
    // Forty lines with at least a name, a title and a line end, 15 bytes or more each, need over
    // 600 bytes, so writing the new list fails partway. The old list has only 51 bytes.
    rlimit limit{200, 200};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.exitStatus, 61) << run.output;
  EXPECT_TRUE(run.output.ends_with("Error 61 at pgm-ctr: 42\n")) << run.output;
  EXPECT_EQ(dir.read("FILES.BBS"), old);
  EXPECT_EQ(testing::unfinishedListsIn(dir.path()), std::vector<std::string>{});
}

// Stopped halfway, a merge would lose the blocks still to come.
TEST(MergePosix, EscInATerminalLeavesTheOldListOfTheRunAndOfTheWalk) {
  for (bool tree : {false, true}) {
    TempDir dir;
    // Enough modules that the ESC sent to the terminal is met while lines are still to come.
    for (int i = 0; i < 300; ++i) dir.write("M" + std::to_string(i) + ".MOD", mod("Titel " + std::to_string(i)));
    const std::string old = "M1.MOD  alt\r\n zweite Zeile\r\nZZ.ZIP  at the end\r\nGONE.ZIP  weg\r\n";
    dir.write("FILES.BBS", old);
    std::vector<std::string> arguments = {"./", "--merge", "--jobs=1"};
    if (tree) arguments.push_back("--tree");
    TerminalSession session(arguments, dir.path(), "\x1b");
    RunResult result = session.finish();
    EXPECT_EQ(result.exitStatus, 0) << tree;
    EXPECT_TRUE(result.terminalRestored) << tree;
    testing::Screen screen(result.output);
    EXPECT_NE(result.output.find(texts::kStopped), std::string::npos) << tree << result.output;
    // ZZ.ZIP and GONE.ZIP do not exist, so a finished merge would have reported removed
    // descriptions. A stopped one replaces nothing and must not claim any.
    EXPECT_EQ(result.output.find("entfernt."), std::string::npos) << tree;
    EXPECT_EQ(dir.read("FILES.BBS"), old) << tree;
    EXPECT_EQ(testing::unfinishedListsIn(dir.path()), std::vector<std::string>{}) << tree;
  }
}

}  // namespace
}  // namespace klangix
