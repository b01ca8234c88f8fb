// A list rebuilt with --merge, by the real binary on either host: the old
// list read by the shape of its lines, what it says of other files kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/texts.h"
#include "dos/cp437.h"
#include "test_support/child_process.h"
#include "test_support/listing_line.h"
#include "test_support/module_bytes.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using namespace std::string_literals;
using testing::channelNote;
using testing::ChildResult;
using testing::header;
using testing::listLine;
using testing::TempDir;

// The fresh lines the tests expect, in the order of a list sorted by name. The 8 channels come
// from the byte at offset 68 that makeArea() writes into DREAMS.XM.
const std::string kDreams = listLine("DREAMS.XM", "Dreams" + channelNote(8));
const std::string kLang = listLine("LANG.S3M", "Lang");
const std::string kTune = listLine("TUNE.MOD", "Mein Lied");

// Three modules, a file that only looks like one of the further formats,
// two other files and a directory.
void makeArea(const TempDir& dir) {
  // The signature fills bytes 0 to 16, so the title starts at 17.
  dir.write("DREAMS.XM", header(80, {{0, "Extended Module: "}, {17, "Dreams"}, {68, "\x08"}}));
  dir.write("LANG.S3M", header(96, {{0, "Lang"}, {44, "SCRM"}}));
  dir.write("TUNE.MOD", header(1084, {{0, "Mein Lied"}, {1080, "M.K."}}));
  // A candidate by its name only with --more-formats, and even then its content gives no module.
  dir.write("NOTREAL.IT", "text");
  dir.write("README.TXT", "text");
  dir.write("NOTES", "text");
  // Writing the inner file also makes the directory EXTRAS, an entry that a block of an old list
  // can name.
  dir.write("EXTRAS/INNER.TXT", "text");
}

std::string removedLine(std::size_t count) {
  return std::to_string(count) +
         std::string(count == 1 ? texts::kDescriptionRemoved : texts::kDescriptionsRemoved);
}

// Path and mask go first as one argument, --merge last. The default input "n" would keep the old
// list if the run asked, so a question that should not come shows up as an unchanged list.
ChildResult runMerge(const TempDir& dir, const std::string& mask, std::vector<std::string> options,
                     std::string_view input = "n") {
  options.insert(options.begin(), dir.dosPath() + mask);
  options.push_back("--merge");
  return testing::runWithInput(options, dir.path(), input);
}

// A block is a line that names an entry and the lines after it that name none. Blocks are sorted
// with the fresh lines, without regard to letter case, and lines before the first block stay on
// top. In the first row TUNE.MOD gets a fresh first line but keeps its four continuation lines,
// README.TXT keeps its blank line, and the block of GONE.ZIP goes whole, its comment line
// included.
TEST(Merge, KeepsTheBlocksOfFilesThatExistAndGivesModulesTheirFreshLines) {
  const struct {
    std::string name;
    std::vector<std::string> options;
    // The mask limits which files get fresh lines, not which blocks survive: with *.MOD, DREAMS.XM
    // keeps its line written by hand, while LANG.S3M, which has no old block, is not listed at
    // all.
    std::string mask;
    std::string old;
    std::string merged;
    // First lines dropped for good: those of entries that are gone and those that name an entry
    // again. The second row counts 3, for OLD.ZIP and the second blocks of TUNE.MOD and
    // README.TXT, though the continuation lines of the latter two live on. A line replaced by a
    // module's fresh one does not count.
    std::size_t removed;
  } cases[] = {
      {"a head, continuation lines, separators and a gone file",
       {},
       "",
       "; Musik\r\n-----\r\n"
       "TUNE.MOD       Alter Titel\r\n Komponist: X\r\n\t| zweite\r\n|dritte\r\n-----\r\n"
       "README.TXT  Regeln\r\n\r\n"
       "GONE.ZIP  weg\r\n weg auch\r\n; gone with it\r\n"
       "notes  in LF and lower case\n",
       "; Musik\r\n-----\r\n" + kDreams + kLang + "notes  in LF and lower case\n" + "README.TXT  Regeln\r\n\r\n" +
           kTune + " Komponist: X\r\n\t| zweite\r\n|dritte\r\n-----\r\n",
       1},
      {"blocks naming one entry twice, a gone first block, a last line without its end",
       {},
       "",
       "OLD.ZIP  gone first\r\n its line\r\n"
       "tune.mod  eins\r\n eins weiter\r\n"
       "readme.txt  a\r\n"
       "TUNE.MOD  zwei\r\n zwei weiter\r\n"
       "README.TXT  b\r\n b weiter",
       kDreams + kLang + "readme.txt  a\r\n b weiter\r\n" + kTune + " eins weiter\r\n zwei weiter\r\n",
       3},
      {"by extension",
       {"-E"},
       "",
       "README.TXT  r\r\nNOTES  n\r\nextras  a directory\r\n",
       "extras  a directory\r\nNOTES  n\r\n" + kTune + kLang + "README.TXT  r\r\n" + kDreams,
       0},
      {"a module outside the mask, a file that is no module",
       {},
       "*.MOD",
       "DREAMS.XM      Dreams, described by hand\r\n NOTREAL.IT below\r\nNOTREAL.IT  no module\r\n",
       "DREAMS.XM      Dreams, described by hand\r\n NOTREAL.IT below\r\nNOTREAL.IT  no module\r\n" + kTune,
       0},
      {"a file that is no module, within the mask",
       {"--more-formats"},
       "",
       "NOTREAL.IT  no module\r\n\"NOTREAL.IT\" twice\r\n",
       kDreams + kLang + "NOTREAL.IT  no module\r\n" + kTune,
       1},
      {"new lines in UTF-8, old bytes as they were",
       {"--utf8"},
       "",
       "TUNE.MOD  alt\r\n Gr\x81\xE1" "e in code page 437\r\n\xC3\x84rger.zip  gone\r\n",
       cp437ToUtf8(kDreams + kLang + kTune) + " Gr\x81\xE1" "e in code page 437\r\n",
       1},
      {"an end-of-file mark stays at the end", {}, "", "README.TXT  r\r\n\x1a", kDreams + kLang + "README.TXT  r\r\n" + kTune + "\x1a", 0},
      {"nothing but a head", {}, "", "; nur ein Kopf\r\n", "; nur ein Kopf\r\n" + kDreams + kLang + kTune, 0},
      {"an empty old list", {}, "", "", kDreams + kLang + kTune, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    makeArea(dir);
    dir.write("FILES.BBS", c.old);
    // "n" would keep the list, were the run to ask.
    ChildResult run = runMerge(dir, c.mask, c.options);
    EXPECT_EQ(run.exitStatus, 0) << c.name << "\n" << run.output;
    EXPECT_EQ(dir.read("FILES.BBS"), c.merged) << c.name;
    EXPECT_EQ(run.output.find(cp437ToUtf8(texts::kListingExists)), std::string::npos) << c.name;
    // With nothing removed the run prints no count, not a count of 0.
    if (c.removed == 0) {
      EXPECT_EQ(run.output.find("entfernt."), std::string::npos) << c.name << "\n" << run.output;
    } else {
      // The newline in front makes the count the whole last line, so that 13 cannot pass for 3.
      EXPECT_TRUE(run.output.ends_with("\n" + removedLine(c.removed) + "\n")) << c.name << "\n" << run.output;
    }
  }
}

TEST(Merge, WithoutAnOldListWritesWhatARunWithoutItWrites) {
  TempDir dir;
  makeArea(dir);
  ChildResult plain = testing::runWithInput({dir.dosPath()}, dir.path(), "");
  ASSERT_EQ(plain.exitStatus, 0);
  std::string list = dir.read("FILES.BBS");
  // The plain run has just written a list; left there, it would be the old list of the merge.
  std::filesystem::remove(dir.file("FILES.BBS"));
  ChildResult merged = runMerge(dir, "", {});
  EXPECT_EQ(merged.exitStatus, 0);
  EXPECT_EQ(merged.output, plain.output);
  EXPECT_EQ(dir.read("FILES.BBS"), list);
  // Pins the content too, as two equally wrong lists would also be equal.
  EXPECT_EQ(list, kDreams + kLang + kTune);
}

// Whatever ends the run early leaves the old list byte for byte.
TEST(Merge, LeavesTheOldListWhereItStopsOrCannotTakeIt) {
  const std::string old = "; Kopf\r\nREADME.TXT  Regeln\r\nGONE.ZIP  weg\r\n";
  TempDir dir;
  makeArea(dir);
  const struct {
    std::string name;
    // With *.FAR the scan finds no name after the old list has been set aside. Without --merge the
    // run would then delete that list; a merge has to leave it.
    std::string mask;
    std::string input;
    // The row with the NUL byte needs the s suffix, which keeps the literal's full length; a plain
    // literal would end the string at the NUL.
    std::string old;
    int status;
    std::string ending;
  } cases[] = {
      {"ESC after the first line", "", "\x1b", old, 0, std::string(texts::kStopped) + "\n"},
      {"no module found", "*.FAR", "", old, 0, std::string(texts::kNothingFound) + "\n"},
      {"a NUL byte", "", "", "README.TXT  a\r\n\0b\r\n"s, 13, "Error 13 at pgm-ctr: 17\n"},
      {"more than 16 MiB", "", "", std::string(16 * 1024 * 1024 + 1, ';'), 13, "Error 13 at pgm-ctr: 17\n"},
  };
  for (const auto& c : cases) {
    dir.write("FILES.BBS", c.old);
    ChildResult run = runMerge(dir, c.mask, {"--jobs=1"}, c.input);
    EXPECT_EQ(run.exitStatus, c.status) << c.name;
    EXPECT_TRUE(run.output.ends_with(c.ending)) << c.name << "\n" << run.output;
    EXPECT_EQ(run.output.find("entfernt."), std::string::npos) << c.name;
    // Compared inside EXPECT_TRUE so that a failure does not print 16 MiB of semicolons.
    EXPECT_TRUE(dir.read("FILES.BBS") == c.old) << c.name;
    EXPECT_EQ(testing::unfinishedListsIn(dir.path()), std::vector<std::string>{}) << c.name;
  }
  // Exactly 16 MiB is taken.
  std::string largest = "README.TXT  r\r\n" + std::string(16 * 1024 * 1024 - 17, ';') + "\r\n";
  // 15 bytes of the README.TXT line, 16 MiB less 17 semicolons and 2 bytes of line end make 16 MiB
  // to the byte.
  dir.write("FILES.BBS", largest);
  ChildResult run = runMerge(dir, "", {});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // The line of semicolons names no entry, so it belongs to README.TXT and moves with it between
  // LANG.S3M and TUNE.MOD.
  EXPECT_TRUE(dir.read("FILES.BBS") == kDreams + kLang + largest + kTune);
}

TEST(Merge, MergesEachDirectoryOfATree) {
  TempDir dir;
  makeArea(dir);
  dir.write("FILES.BBS", "README.TXT  r\r\nGONE.ZIP  g\r\n");
  dir.write("SUB/A.MOD", header(1084, {{0, "Alpha"}, {1080, "M.K."}}));
  dir.write("SUB/FILES.BBS", "A.MOD  alt\r\n  second line\r\nB.ZIP  b\r\nC.ZIP  c\r\n");
  // Exists, so its block stays; C.ZIP does not, which gives SUB its one removed description.
  dir.write("SUB/B.ZIP", "zip");
  // No module: its list describes other files and stays as it is.
  dir.write("DOCS/FILES.BBS", "MANUAL.TXT  m\r\nGONE.TXT  g\r\n");
  dir.write("DOCS/MANUAL.TXT", "text");
  ChildResult run = testing::runWithInput({dir.dosPath(), "--tree", "--merge"}, dir.path(), "n");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(dir.read("FILES.BBS"), kDreams + kLang + "README.TXT  r\r\n" + kTune);
  EXPECT_EQ(dir.read("SUB/FILES.BBS"),
            listLine("A.MOD", "Alpha") + "  second line\r\nB.ZIP  b\r\n");
  // GONE.TXT stays although no such file exists: a walk scans first and leaves a directory without
  // candidates before it touches the list.
  EXPECT_EQ(dir.read("DOCS/FILES.BBS"), "MANUAL.TXT  m\r\nGONE.TXT  g\r\n");
  EXPECT_EQ(run.output.find(cp437ToUtf8(texts::kTreeAsking)), std::string::npos) << run.output;
  // The area's own line and that of SUB.
  std::size_t removedLines = 0;
  // In a walk the count follows the directory's name and a colon. The search goes on one byte
  // after each hit, so every such line is counted once.
  for (std::size_t at = run.output.find(": " + removedLine(1) + "\n"); at != std::string::npos;
       at = run.output.find(": " + removedLine(1) + "\n", at + 1)) {
    ++removedLines;
  }
  EXPECT_EQ(removedLines, 2u) << run.output;
  EXPECT_NE(run.output.find("SUB: " + removedLine(1) + "\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("DOCS: " + std::string(texts::kTreeNoModules) + "\n"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace klangix
