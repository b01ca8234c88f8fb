// The real binary as a scheduler runs it on either host: no console, the
// output to a pipe, the input from a file or a pipe. What needs a terminal,
// signals, other users or resource limits is tested in the POSIX tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/texts.h"
#include "dos/cp437.h"
#include "platform/packed_archive.h"
#include "test_support/child_process.h"
#include "test_support/listing_line.h"
#include "test_support/module_bytes.h"
#include "test_support/packed_bytes.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::channelNote;
using testing::ChildProcess;
using testing::ChildResult;
using testing::listLine;
using testing::TempDir;

// As the plain output writes them.
const std::string kBanner = cp437ToUtf8(texts::kBanner) + "\n";
const std::string kQuestion = cp437ToUtf8(texts::kListingExists);

// "Größe": the escape of ß would take a following "e" for a hex digit.
constexpr std::string_view kGrosse =
    "Gr\x94\xE1"
    "e";

struct Field {
  std::size_t at;
  std::string_view text;
};

// Every format the help names, two files that are no module and a module
// in a subdirectory, all with names Windows needs no short name for.
const struct {
  std::string_view name;
  std::size_t size;
  std::vector<Field> fields;
} kAreaFiles[] = {
    {"DREAMS.XM", 80, {{0, "Extended Module: "}, {17, "Dreams"}, {68, "\x08"}}},
    {"GROSSE.XM", 80, {{17, kGrosse}, {68, "\x04"}}},
    {"TUNE.MOD", 1084, {{0, "Mein Lied"}, {1080, "M.K."}}},
    {"EIGHT.MOD", 1084, {{0, "Acht"}, {1080, "8CHN"}}},
    {"LANG.S3M", 96, {{0, "Lang"}, {44, "SCRM"}}},
    {"ORBIT.669", 120, {{0, "if"}, {2, "Orbit                               "}}},
    {"FIELD.DMF", 60, {{0, "DDMF"}, {13, "Feld"}}},
    {"CHIP.MTM", 40, {{0, "MTM\x10"}, {4, "Chip\x1b[31m"}}},
    {"OLD.STM", 40, {{0, "  Alt  "}}},
    {"CLASSIC.NST", 1084, {{0, "Klassik"}}},
    {"README.TXT", 4, {{0, "text"}}},
    {"NOTES", 4, {{0, "text"}}},
    {"EXTRAS/INNER.MOD", 10, {{0, "not listed"}}},
};

void makeArea(const TempDir& dir) {
  for (const auto& file : kAreaFiles) {
    std::string bytes(file.size, '\0');
    for (const Field& field : file.fields) bytes.replace(field.at, field.text.size(), field.text);
    dir.write(file.name, bytes);
  }
}

// The plain output of a listing of `files` names, after the banner or the
// answered question.
std::string listingOutput(int files) {
  std::string count = " " + std::to_string(files) + " \n";
  return std::string(texts::kScanning) + count + std::string(texts::kSorting) + "\n" +
         std::string(texts::kWritingListing) + count;
}

ChildResult runWithInput(const TempDir& dir, std::vector<std::string> options,
                         std::string_view input = {}) {
  options.insert(options.begin(), dir.dosPath());
  return testing::runWithInput(options, dir.path(), input);
}

TEST(WholeProgram, WritesTheListByteForByteInEveryOrderAndOption) {
  const struct {
    std::vector<std::string> options;
    std::string list;
  } cases[] = {
      {{},
       listLine("CHIP.MTM", "Chip[31m") + listLine("CLASSIC.NST", "Klassik") +
           listLine("DREAMS.XM", "Dreams" + channelNote(8)) +
           listLine("EIGHT.MOD", "Acht" + channelNote(8)) + listLine("FIELD.DMF", "Feld") +
           listLine("GROSSE.XM", std::string(kGrosse) + channelNote(4)) +
           listLine("LANG.S3M", "Lang") + listLine("OLD.STM", "Alt") +
           listLine("ORBIT.669", "Orbit") + listLine("TUNE.MOD", "Mein Lied")},
      {{"-E"},
       listLine("ORBIT.669", "Orbit") + listLine("FIELD.DMF", "Feld") +
           listLine("EIGHT.MOD", "Acht" + channelNote(8)) + listLine("TUNE.MOD", "Mein Lied") +
           listLine("CHIP.MTM", "Chip[31m") + listLine("CLASSIC.NST", "Klassik") +
           listLine("LANG.S3M", "Lang") + listLine("OLD.STM", "Alt") +
           listLine("DREAMS.XM", "Dreams" + channelNote(8)) +
           listLine("GROSSE.XM", std::string(kGrosse) + channelNote(4))},
      {{"-K"},
       listLine("CHIP.MTM", "Chip[31m") + listLine("CLASSIC.NST", "Klassik") +
           listLine("DREAMS.XM", "Dreams") + listLine("EIGHT.MOD", "Acht") +
           listLine("FIELD.DMF", "Feld") + listLine("GROSSE.XM", std::string(kGrosse)) +
           listLine("LANG.S3M", "Lang") + listLine("OLD.STM", "Alt") +
           listLine("ORBIT.669", "Orbit") + listLine("TUNE.MOD", "Mein Lied")},
      {{"/U"},
       listLine("CHIP.MTM", "Chip[31m") + listLine("CLASSIC.NST", "Klassik") +
           listLine("DREAMS.XM", "Dreams" + channelNote(8, true)) +
           listLine("EIGHT.MOD", "Acht" + channelNote(8, true)) + listLine("FIELD.DMF", "Feld") +
           listLine("GROSSE.XM", "Groesse" + channelNote(4, true)) + listLine("LANG.S3M", "Lang") +
           listLine("OLD.STM", "Alt") + listLine("ORBIT.669", "Orbit") +
           listLine("TUNE.MOD", "Mein Lied")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    makeArea(dir);
    ChildResult run = runWithInput(dir, c.options);
    std::string shown = c.options.empty() ? "default" : c.options[0];
    EXPECT_EQ(run.exitStatus, 0) << shown;
    EXPECT_EQ(run.output, kBanner + listingOutput(12)) << shown;
    EXPECT_EQ(dir.read("FILES.BBS"), c.list) << shown;
  }
}

// What a board on today's systems imports: each line names a file as it
// is on the disk, the description after the name.
TEST(WholeProgram, HostNamesListTheFilesAsTheyAreOnTheDisk) {
  TempDir dir;
  dir.write("the fall of mankind.xm", std::string("Extended Module: The Fall") + std::string(43, '\0') + "\x10");
  dir.write("tune.mod", std::string("Mein Lied") + std::string(1071, '\0') + "M.K.");
  dir.write("A Very Long Module Name Indeed.s3m", std::string("Lang") + std::string(40, '\0') + "SCRM");
  dir.write("DREAMS.XM", std::string("Extended Module: Dreams") + std::string(45, '\0') + "\x08");
  dir.write("readme.txt", "text");
  const std::string fall = "\"the fall of mankind.xm\" The Fall" + channelNote(16) + "\r\n";
  const std::string veryLong = "\"A Very Long Module Name Indeed.s3m\" Lang\r\n";
  const std::string dreams = listLine("DREAMS.XM", "Dreams" + channelNote(8));
  const std::string tune = listLine("tune.mod", "Mein Lied");
  const struct {
    std::vector<std::string> options;
    std::string mask;
    std::string list;  // in code page 437
  } cases[] = {
      {{"--host-names"}, "", veryLong + dreams + fall + tune},
      {{"--host-names", "-E"}, "", tune + veryLong + dreams + fall},
      {{"--host-names"}, "*.XM", dreams + fall},  // the mask sees the 8.3 names
      {{"--host-names", "--utf8"}, "", veryLong + dreams + fall + tune},
      {{"--utf8"}, "", ""},  // the list without options (whose short names are the host's), decoded
  };
  ASSERT_EQ(runWithInput(dir, {}).exitStatus, 0);
  const std::string dosList = dir.read("FILES.BBS");
  EXPECT_NE(dosList.find(dreams), std::string::npos);
  EXPECT_NE(dosList.find(listLine("TUNE.MOD", "Mein Lied")), std::string::npos);
  for (const auto& c : cases) {
    std::filesystem::remove(dir.file("FILES.BBS"));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.begin(), dir.dosPath() + c.mask);
    ChildResult run = testing::runWithInput(arguments, dir.path(), "");
    std::string shown = c.options.back() + c.mask;
    EXPECT_EQ(run.exitStatus, 0) << shown;
    bool utf8 = std::find(c.options.begin(), c.options.end(), "--utf8") != c.options.end();
    std::string list = dir.read("FILES.BBS");
    const std::string& expected = c.list.empty() ? dosList : c.list;
    EXPECT_EQ(list, utf8 ? cp437ToUtf8(expected) : expected) << shown;
    if (c.options[0] != "--host-names") continue;
    // Every name the list holds opens.
    for (std::size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
      std::string name = list.substr(at, list.find(list[at] == '"' ? '"' : ' ', at + 1) - at);
      if (name.starts_with('"')) name.erase(0, 1);
      EXPECT_EQ(dir.read(name).empty(), false) << name;
    }
  }
}

// Where the program cannot read packed files (a build that neither loads
// nor links libarchive; or no libarchive), --packed ends the run before
// anything is read.
// Where the build reads packed files (a library loaded or linked in),
// archives stored here list their first module, bytes of no archive and
// archives without a module get no line: in both builds alike.
TEST(WholeProgram, PackedFilesGetTheLineOfTheirFirstModule) {
  if (loadPackedSupport() != PackedSupport::kLoaded) GTEST_SKIP() << "SKIPPED: this build or system reads no packed files";
  TempDir dir;
  std::string mod = testing::header(1084, {{0, "Mein Lied"}, {1080, "M.K."}});
  std::string xm = testing::header(80, {{0, "Extended Module: "}, {17, "Dreams"}, {68, "\x08"}});
  dir.write("STORED.ZIP", testing::storedZip({{"docs/readme.txt", "text"}, {"Tune.Mod", mod}, {"dreams.xm", xm}}));
  dir.write("STORED.RAR", testing::storedRar({{"readme.txt", "text"}, {"mod.oldie", mod}}));
  dir.write("NONE.ZIP", testing::storedZip({{"readme.txt", "text"}}));
  dir.write("TEXT.TGZ", "no archive at all");
  ChildResult run = runWithInput(dir, {"--packed"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("STORED.RAR", "Mein Lied") +
                                       listLine("STORED.ZIP", "Mein Lied und 1 weitere"));
}

TEST(WholeProgram, PackedIsRefusedWhereItCannotBeRead) {
  PackedSupport support = loadPackedSupport();
  if (support == PackedSupport::kLoaded) GTEST_SKIP() << "SKIPPED: this build and system read packed files";
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  ChildResult run = runWithInput(dir, {"--packed"});
  EXPECT_EQ(run.exitStatus, 2);
#ifdef _WIN32
  const std::string lineEnd = "\r\n";
#else
  const std::string lineEnd = "\n";
#endif
  EXPECT_EQ(run.output, std::string(support == PackedSupport::kNotBuilt ? texts::kPackedNotBuilt
                                                                         : texts::kPackedNeedsLibrary) +
                            lineEnd);
  EXPECT_FALSE(dir.exists("FILES.BBS"));
}

TEST(WholeProgram, TheQuestionTakesItsAnswerFromTheInputFile) {
  const std::string kNewList = listLine("A.MOD", "Alpha");
  const struct {
    std::string input;
    std::string output;
    std::string list;
  } cases[] = {
      {"J", kBanner + kQuestion + "\n" + listingOutput(1), kNewList},
      {"n", kBanner + kQuestion + "\n\n", "old list"},
      // Nothing is deleted without a key.
      {"", kBanner + kQuestion + "\n\n", "old list"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("A.MOD", "Alpha");
    dir.write("FILES.BBS", "old list");
    ChildResult run = runWithInput(dir, {}, c.input);
    EXPECT_EQ(run.exitStatus, 0) << c.input;
    EXPECT_EQ(run.output, c.output) << c.input;
    EXPECT_EQ(dir.read("FILES.BBS"), c.list) << c.input;
  }
}

TEST(WholeProgram, EscInTheInputFileStopsAfterTheNextLine) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) {
    dir.write("M" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
  }
  const struct {
    std::string input;
    int lines;
  } cases[] = {
      {"\x1b", 1},
      {"x\x1b", 2},   // x is used up by the first key test
      {"\x1b[A", 1},  // from a file the ESC stands alone
  };
  for (const auto& c : cases) {
    for (const char* jobs : {"--jobs=1", "--jobs=256"}) {
      std::filesystem::remove(dir.file("FILES.BBS"));
      ChildResult run = runWithInput(dir, {jobs}, c.input);
      EXPECT_EQ(run.exitStatus, 0) << c.lines << jobs;
      std::string list;
      for (int i = 0; i < c.lines; ++i) {
        list += listLine("M" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
      }
      EXPECT_EQ(dir.read("FILES.BBS"), list) << c.lines << jobs;
      EXPECT_TRUE(run.output.ends_with(std::string(texts::kStopped) + "\n")) << run.output;
    }
  }
}

TEST(WholeProgram, AMissingDirectoryAndAListThatIsADirectoryEndTheRun) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("NOTES.TXT", "text");
  const std::string kNothing =
      kBanner + std::string(texts::kScanning) + "\n" + std::string(texts::kNothingFound) + "\n";
  // A scheduler tells a missing area from an empty one by the status.
  for (const std::string& target :
       {dir.dosPath() + "MISSING\\", dir.dosPath() + "NOTES.TXT\\SUB\\"}) {
    ChildResult run = testing::runWithInput({target}, dir.path(), "");
    EXPECT_EQ(run.exitStatus, 76) << target;
    EXPECT_EQ(run.output, kNothing) << target;
    EXPECT_FALSE(dir.exists("FILES.BBS")) << target;
  }

  dir.write("FILES.BBS/INSIDE", "keep");
  ChildResult run = runWithInput(dir, {});
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_TRUE(run.output.ends_with("\nError 75 at pgm-ctr: 41\n")) << run.output;
  EXPECT_EQ(dir.read("FILES.BBS/INSIDE"), "keep");
}

TEST(WholeProgram, EachSpellingOfAPathReachesTheDirectoryItNames) {
  TempDir dir;
  dir.write("Plain/A.MOD", "Plain");
  dir.write("Plain/NOTES", "text");
  dir.write("mods.old/A.MOD", "Dotted");
  dir.write("Long Directory/A.MOD", "Long");
  const struct {
    const char* typed;
    const char* listed;  // none: nothing found
    int exitStatus;
  } cases[] = {
      {"Plain/", "Plain", 0},
      {"PLAIN\\", "Plain", 0},
      {"pLAIN", "Plain", 0},
      {"mods.old", "mods.old", 0},
      {"MODS.OLD\\", "mods.old", 0},
      {"Long Directory/", "Long Directory", 0},
      {"long directory/", "Long Directory", 0},
      {"Plain/NOTES/", nullptr, 76},
      {"Missing/", nullptr, 76},
  };
  for (const auto& c : cases) {
    for (const char* area : {"Plain", "mods.old", "Long Directory"}) {
      std::filesystem::remove(dir.file(std::string(area) + "/FILES.BBS"));
    }
    ChildResult run = testing::runWithInput({c.typed}, dir.path(), "");
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.typed << "\n" << run.output;
    for (const char* area : {"Plain", "mods.old", "Long Directory"}) {
      bool expected = c.listed != nullptr && std::string(area) == c.listed;
      EXPECT_EQ(dir.exists(std::string(area) + "/FILES.BBS"), expected) << c.typed << " " << area;
    }
  }
}

TEST(WholeProgram, EveryNumberOfJobsWritesWhatOneJobWrites) {
  TempDir dir;
  makeArea(dir);
  for (int i = 0; i < 600; ++i) {
    dir.write("M" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
  }
  // What a run shows and the list it leaves.
  auto runWithJobs = [&dir](std::vector<std::string> options, const std::string& jobs) {
    std::filesystem::remove(dir.file("FILES.BBS"));
    options.push_back("--jobs=" + jobs);
    ChildResult run = runWithInput(dir, options);
    return ChildResult{run.exitStatus, run.output + dir.read("FILES.BBS")};
  };
  const std::vector<std::string> optionSets[] = {{}, {"-E"}, {"-K", "-U"}, {"--more-formats"}};
  for (const std::vector<std::string>& options : optionSets) {
    ChildResult one = runWithJobs(options, "1");
    EXPECT_EQ(one.exitStatus, 0);
    // A line for each of the 610 modules: the plain output ends its lines
    // without CR.
    EXPECT_EQ(std::count(one.output.begin(), one.output.end(), '\r'), 610);
    for (const char* jobs : {"2", "16", "256"}) {
      ChildResult many = runWithJobs(options, jobs);
      EXPECT_EQ(many.exitStatus, one.exitStatus) << jobs;
      EXPECT_EQ(many.output, one.output) << jobs;
    }
  }
}

TEST(WholeProgram, ASecondRunOnAHeldAreaEndsWith70AndTheFirstListsIt) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("FILES.BBS", "old list");
  // The first run holds the area while it waits at its question for a key
  // from the pipe.
  ChildProcess first({dir.dosPath()}, dir.path());
  ASSERT_TRUE(first.waitFor(kQuestion));
  ChildResult second = runWithInput(dir, {}, "j");
  EXPECT_EQ(second.exitStatus, 70);
  EXPECT_TRUE(second.output.ends_with("\nError 70 at pgm-ctr: 13\n")) << second.output;
  EXPECT_EQ(second.output.find(kQuestion), std::string::npos);
  EXPECT_EQ(dir.read("FILES.BBS"), "old list");
  first.send("j");
  ChildResult result = first.finish();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, kBanner + kQuestion + "\n" + listingOutput(1));
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("A.MOD", "Alpha"));
}

}  // namespace
}  // namespace klangix

namespace klangix {
namespace {

// --tree on either host: deeper than the host's longest path, past a link
// to a directory (on Windows a symbolic link is a name-surrogate reparse
// point), a directory without modules and one whose list is kept.
TEST(WholeProgram, TheTreeIsWalkedDepthFirstPastLinksAndDeeperThanTheLongestPath) {
  const char separator = std::filesystem::path::preferred_separator == '\\' ? '\\' : '/';
  auto shown = [separator](std::string path) {
    std::replace(path.begin(), path.end(), '/', separator);
    return path;
  };
  TempDir dir;
  std::string mod(1084, '\0');
  mod.replace(0, 4, "Eins");
  dir.write("tree/A.MOD", mod);
  dir.write("tree/FILES.BBS", "old list");
  dir.write("tree/SUB/B.MOD", mod);
  dir.write("tree/SUB/NONE/README.TXT", "text");
  dir.write("outside/C.MOD", mod);
  std::string deep = "tree/DEEP";
  for (int level = 0; level < 24; ++level) deep += "/DIRECTORY_" + std::to_string(10 + level);
  std::filesystem::create_directories(dir.file(deep));
  dir.write(deep + "/D.MOD", mod);
  bool linked = true;
  try {
    std::filesystem::create_directory_symlink(dir.file("outside"), dir.file("tree/LINK"));
  } catch (const std::filesystem::filesystem_error&) {
    linked = false;  // a Windows account without the right to make links
  }
  ChildResult run = testing::runWithInput({"--tree", "tree\\"}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  std::string expected = kBanner + "Verzeichnis " + shown("tree/") + "\n" + kQuestion + "\n" + shown("tree/") +
                         ": behalten\n";
  std::string path = "tree/DEEP";
  expected += shown(path) + ": keine Module\n";
  for (int level = 0; level < 24; ++level) {
    path += "/DIRECTORY_" + std::to_string(10 + level);
    expected += shown(path) + (level == 23 ? ": 1 Zeile\n" : ": keine Module\n");
  }
  expected += shown("tree/SUB") + ": 1 Zeile\n" + shown("tree/SUB/NONE") + ": keine Module\n";
  expected += "28 Verzeichnisse, 2 Listen, 2 Zeilen\n";
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(dir.read("tree/FILES.BBS"), "old list");
  EXPECT_EQ(dir.read(deep + "/FILES.BBS"), listLine("D.MOD", "Eins"));
  EXPECT_FALSE(dir.exists("outside/FILES.BBS")) << "linked: " << linked;
}

// A file base of 60 directories in groups, each with modules of titles of
// its own, an old list in every seventh, answered in turn "j" and "n", and
// a directory in the place of one list: whatever the jobs, and so whatever
// the walk read ahead, it shows, writes and ends with the same.
TEST(WholeProgram, TheTreeIsWalkedAlikeForEveryJobs) {
  TempDir dir;
  auto makeTree = [&dir] {
    std::filesystem::remove_all(dir.file("tree"));
    for (int i = 0; i < 60; ++i) {
      std::string directory = "tree/G" + std::to_string(i / 10) + "/D" + std::to_string(i);
      for (int j = 0; j <= i % 3; ++j) {
        std::string mod(1084, '\0');
        mod.replace(0, 8, "Titel" + std::to_string(i * 10 + j));
        mod.replace(1080, 4, "M.K.");
        dir.write(directory + "/M" + std::to_string(j) + ".MOD", mod);
      }
      if (i % 7 == 0) dir.write(directory + "/FILES.BBS", "old list " + std::to_string(i));
    }
    dir.write("tree/G2/D25/FILES.BBS/X.MOD", "x");
  };
  auto lists = [&dir] {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("tree"))) {
      if (entry.path().filename() == "FILES.BBS" && entry.is_regular_file()) {
        all += entry.path().string() + "\n" + dir.read(std::filesystem::relative(entry.path(), dir.path()).string());
      }
    }
    return all;
  };
  makeTree();
  ChildResult one = testing::runWithInput({"--tree", "--jobs=1", "tree\\"}, dir.path(), "jnjnjnjnjnjnjnjnjnjn");
  std::string listsOfOne = lists();
  EXPECT_EQ(one.exitStatus, 75) << one.output;
  EXPECT_NE(one.output.find(": behalten\n"), std::string::npos) << one.output;
  EXPECT_NE(listsOfOne.find("Titel592"), std::string::npos);
  for (const char* jobs : {"--jobs=2", "--jobs=64"}) {
    makeTree();
    ChildResult many = testing::runWithInput({"--tree", jobs, "tree\\"}, dir.path(), "jnjnjnjnjnjnjnjnjnjn");
    EXPECT_EQ(many.exitStatus, one.exitStatus) << jobs;
    EXPECT_EQ(many.output, one.output) << jobs;
    EXPECT_EQ(lists(), listsOfOne) << jobs;
  }
}

}  // namespace
}  // namespace klangix
