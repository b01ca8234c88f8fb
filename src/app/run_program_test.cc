// The real binary, driven as a user drives it: in a pseudo-terminal, or with
// standard input and output redirected.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/texts.h"
#include "dos/cp437.h"
#include "test_support/screen.h"
#include "test_support/listing_line.h"
#include "test_support/module_bytes.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using namespace std::string_literals;
using testing::header;
using testing::PlainRun;
using testing::RunResult;
using testing::Screen;
using testing::listLine;
using testing::TempDir;
using testing::TerminalSession;

// As the terminal receives them.
const std::string kBanner = cp437ToUtf8(texts::kBanner);
// The screen is compared in UTF-8, while the lists below are compared in the code page 437 bytes
// of the file, unless --utf8 is given.
const std::string kQuestion = cp437ToUtf8(texts::kListingExists);

// Every format, non-modules, lower-case and long host names.
void makeArea(const TempDir& dir) {
  // A header call gives the length and then pieces at their offsets. Here the title stands at 17
  // and the channel count, 8, at 68. The area holds ten modules and two other files at its top
  // level, which is why the runs over it count 12 names but write ten lines.
  dir.write("DREAMS.XM", header(80, {{0, "Extended Module: "}, {17, "Dreams"}, {68, "\x08"}}));
  // 1084 bytes end right behind the four-byte mark at 1080. The lists below expect no channel note
  // for M.K., but one of 8 for the 8CHN of the next module.
  dir.write("tune.mod", header(1084, {{0, "Mein Lied"}, {1080, "M.K."}}));
  dir.write("EIGHT.MOD", header(1084, {{0, "Acht"}, {1080, "8CHN"}}));
  dir.write("The Long Song Name.s3m", header(96, {{0, "Lang"}, {44, "SCRM"}}));
  // The title is filled up with 31 spaces, which the list must drop.
  dir.write("ORBIT.669", header(120, {{0, "if"}, {2, "Orbit" + std::string(31, ' ')}}));
  dir.write("FIELD.DMF", header(60, {{0, "DDMF"}, {13, "Feld"}}));
  // The title carries a terminal colour sequence. The list keeps its visible part, Chip[31m,
  // without the ESC byte, so that showing the list does not change colours.
  dir.write("CHIP.MTM", header(40, {{0, "MTM\x10"}, {4, "Chip\x1b[31m"}}));
  // Spaces on both sides of the title: the list has "Alt" alone.
  dir.write("OLD.STM", header(40, {{0, "  Alt  "}}));
  dir.write("CLASSIC.NST", header(1084, {{0, "Klassik"}}));
  // The host name is UTF-8, the title code page 437. The literals are split before the e because
  // it is a hexadecimal digit and would be read as part of the escape. No "Extended Module: "
  // stands at the start, and the file is listed all the same.
  dir.write("Gr\xc3\xb6\xc3\x9f" "e.xm", header(80, {{17, "Gr\x94\xE1" "e"}, {68, "\x04"}}));
  dir.write("README.TXT", "text");
  dir.write("NOTES", "text");
  // A module one level down: without --tree, a run does not descend to it.
  dir.write("extras/INNER.MOD", "not listed");
}

// The upper-case name in code page 437: 99 is the capital O umlaut, while E1, the sharp s, has no
// capital there and stays.
const std::string kGrosse = "GR\x99\xE1" "E.XM";

std::string directoryArgument(const TempDir& dir) { return dir.path() + "/"; }

// For runs whose keys can all be typed before the start. A test that must wait for the question,
// or send a signal at a certain moment, drives a TerminalSession itself.
RunResult runInTerminal(const std::vector<std::string>& arguments, const TempDir& dir,
                        std::string_view typedAhead = {}) {
  TerminalSession session(arguments, dir.path(), typedAhead);
  return session.finish();
}

TEST(RunProgram, WithoutArgumentsShowsBannerAndHelpAndRestoresTheTerminal) {
  TempDir dir;
  RunResult result = runInTerminal({}, dir);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.terminalRestored);
  // On the wire: DOS colour 10 on 0 is bright green on black, 3 cyan, 7 grey.
  EXPECT_EQ(result.output.substr(0, 8), "\x1b[92;40m");
  EXPECT_NE(result.output.find("\x1b[92;40m"s + kBanner + "\r\n\x1b[36mErzeugt FILES.BBS"), std::string::npos);
  // The last help line has no line end of its own. The closing sequence changes to grey first,
  // then ends the line, and the terminal's attributes are reset last.
  EXPECT_TRUE(result.output.ends_with("           KLANGIX E:*.XM -K -U\x1b[37m\r\n\x1b[0m"));
  Screen screen(result.output);
  // The screen's own rules: thirteen lines, none reaching the right edge.
  ASSERT_EQ(std::size(texts::kHelpScreen), 13u);
  for (std::string_view line : texts::kHelpScreen) EXPECT_LE(line.size(), 76u) << line;
  EXPECT_EQ(screen.line(1), kBanner);
  EXPECT_EQ(screen.colourAt(1, 1), 10);
  // The banner has row 1, so help line i stands in row i + 2: the thirteen lines fill rows 2 to
  // 14, and the closing line end leaves the cursor in row 15.
  for (int i = 0; i < 13; ++i) {
    std::string_view line = texts::kHelpScreen[i];
    EXPECT_EQ(screen.line(i + 2), cp437ToUtf8(line));
    if (!line.empty()) {
      EXPECT_EQ(screen.colourAt(i + 2, 3), 3) << line;
    }
  }
  EXPECT_EQ(screen.cursorRow(), 15);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(screen.currentColour(), Screen::kDefaultColour);
}

TEST(RunProgram, HelpRequestLeavesAnExistingListUntouched) {
  TempDir dir;
  dir.write("FILES.BBS", "old list");
  // The DOS spelling as an argument of its own and glued to the directory, then the long option.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{directoryArgument(dir), "-?"}, {directoryArgument(dir) + "/?"}, {"--help"}}) {
    RunResult result = runInTerminal(arguments, dir);
    EXPECT_EQ(result.exitStatus, 0);
    // Help ends the run before the directory is looked at, so there is no question about the old
    // list although one lies there.
    EXPECT_EQ(result.output.find("<J/n>"), std::string::npos);
    EXPECT_NE(result.output.find("Beispiele:"), std::string::npos);
    EXPECT_EQ(dir.read("FILES.BBS"), "old list");
  }
}

TEST(RunProgram, AnswerNKeepsTheListAndLeavesAnEmptyLine) {
  for (const char* key : {"n", "N"}) {
    TempDir dir;
    // The old list is found in lower case too, and the question comes as for FILES.BBS.
    dir.write("files.bbs", "old list");
    TerminalSession session({directoryArgument(dir)}, dir.path());
    ASSERT_TRUE(session.waitFor("<J/n>"));
    session.type(key);
    RunResult result = session.finish();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(result.terminalRestored);
    EXPECT_EQ(dir.read("files.bbs"), "old list");
    Screen screen(result.output);
    EXPECT_EQ(screen.line(2), kQuestion);
    EXPECT_EQ(screen.colourAt(2, 1), 3);
    // The question ends its own line in row 2. The closing line end then leaves row 3 empty and
    // the cursor in row 4.
    EXPECT_EQ(screen.line(3), "");
    EXPECT_EQ(screen.cursorRow(), 4);
    EXPECT_EQ(screen.cursorColumn(), 1);
  }
}

TEST(RunProgram, EveryOtherKeyDeletesTheList) {
  // Besides J these are Enter, ESC, space, an arrow key, Ctrl-C and a letter of two UTF-8 bytes. A
  // key of several bytes must count as one answer, and Ctrl-C must arrive as a key and not as a
  // signal.
  for (std::string key : {"J", "j", "\r", "\x1b", " ", "\x1b[A", "\x03", "\xc3\xa4"}) {
    TempDir dir;
    dir.write("FILES.BBS", "old list");
    // Deleting a file takes write permission on its directory, not on the file, so a read-only
    // list goes as well.
    chmod(dir.file("FILES.BBS").c_str(), 0444);
    TerminalSession session({directoryArgument(dir)}, dir.path());
    ASSERT_TRUE(session.waitFor("<J/n>"));
    session.type(key);
    RunResult result = session.finish();
    EXPECT_EQ(result.exitStatus, 0) << key;
    EXPECT_TRUE(result.terminalRestored) << key;
    // Nothing else in the directory: the list is gone and no new one made.
    EXPECT_FALSE(dir.exists("FILES.BBS")) << key;
    // Row 4 comes after banner, question and scanning line: the scan found nothing once the old
    // list was left out.
    EXPECT_EQ(Screen(result.output).line(4), "Keine Datei gefunden.") << key;
  }
}

TEST(RunProgram, AKeyTypedBeforeTheQuestionAnswersIt) {
  TempDir kept;
  kept.write("FILES.BBS", "old list");
  // The key is in the terminal's input before the program starts. It must survive the change of
  // terminal mode and answer the question.
  RunResult result = runInTerminal({directoryArgument(kept)}, kept, "n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(kept.read("FILES.BBS"), "old list");

  TempDir deleted;
  deleted.write("FILES.BBS", "old list");
  result = runInTerminal({directoryArgument(deleted)}, deleted, "j");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(deleted.exists("FILES.BBS"));
}

TEST(RunProgram, SignalsLeaveTheTerminalAsItWas) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    dir.write("FILES.BBS", "old list");
    TerminalSession session({directoryArgument(dir)}, dir.path());
    // Signalled only once it waits for the key, in the question's mode.
    ASSERT_TRUE(session.waitFor("<J/n>\r\n"));
    // The text of the question may be out before the program waits for its key. A signal sent in
    // between would test another moment than the one meant.
    ASSERT_TRUE(session.waitForKeyRead());
    // With ISIG off, Ctrl-C makes no signal in this mode, so the signal has to be sent to the
    // process.
    ASSERT_EQ(session.modes().c_lflag & ISIG, 0u);
    session.sendSignal(signalNumber);
    RunResult result = session.finish();
    // The run ends by the signal itself and not with an exit status, so whoever started it can
    // tell the two apart.
    EXPECT_EQ(result.signal, signalNumber);
    EXPECT_TRUE(result.terminalRestored) << signalNumber;
    // Behind the question comes the reset of the attributes and nothing else: no closing line end
    // and no failure report.
    EXPECT_TRUE(result.output.ends_with("<J/n>\r\n\x1b[0m")) << signalNumber << ": " << ::testing::PrintToString(result.output);
    EXPECT_EQ(dir.read("FILES.BBS"), "old list");
  }
}

TEST(RunProgram, ACompleteRunShowsTheScreenOfTheRunSequence) {
  TempDir dir;
  // Twelve modules take the counters from one digit to two, which must overwrite the shorter
  // numbers in place.
  for (int i = 0; i < 12; ++i) dir.write("S" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
  dir.write("FILES.BBS", "old list");
  TerminalSession session({directoryArgument(dir)}, dir.path());
  ASSERT_TRUE(session.waitFor("<J/n>"));
  session.type("J");
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.terminalRestored);
  Screen screen(result.output);
  EXPECT_EQ(screen.line(1), kBanner);
  EXPECT_EQ(screen.line(2), kQuestion);
  // Thirteen files lie there at the start, but the old list is not counted.
  EXPECT_EQ(screen.line(3), "Die Dateiliste wird erstellt: 12");
  EXPECT_EQ(screen.line(4), "Sortiere die Liste...");
  EXPECT_EQ(screen.line(5), "Dateiinformationen werden gespeichert: 12");
  EXPECT_EQ(screen.line(6), "");
  EXPECT_EQ(screen.cursorRow(), 6);
  EXPECT_EQ(screen.cursorColumn(), 1);
  for (int row = 2; row <= 5; ++row) EXPECT_EQ(screen.colourAt(row, 1), 3) << row;
  // The counters on the wire: one write each, at their columns.
  EXPECT_NE(result.output.find("\x1b[30G 12 \r\n"), std::string::npos);
  // The text up to the colon is 38 characters long, so the counter starts in column 39, and each
  // number returns there to cover the one before. The scanning line has 29 characters, hence
  // column 30 above.
  EXPECT_NE(result.output.find("gespeichert:\x1b[39G 1 \x1b[39G 2 "), std::string::npos);
  // S1.MOD comes before S10.MOD, so the first two lines are those of S0 and S1.
  EXPECT_TRUE(dir.read("FILES.BBS").starts_with(listLine("S0.MOD", "Title 0") + listLine("S1.MOD", "Title 1")));
}

TEST(RunProgram, AnEmptyScanEndsWithItsMessageAndNoList) {
  TempDir dir;
  dir.write("NOTES.TXT", "text");
  // A scheduler tells a missing area from an empty one by the status.
  const struct {
    std::string target;
    int exitStatus;
  } cases[] = {
      {directoryArgument(dir) + "missing/", 76},
      {directoryArgument(dir) + "NOTES.TXT/sub/", 76},
      {directoryArgument(dir) + std::string(300, 'x') + "/", 76},
      {"Q:\\", 68},
      {directoryArgument(dir) + "*.XM", 0},
  };
  // The screen is the same in every case and only the status differs. 76 stands for a path that
  // leads to no directory: a missing one, one below a plain file, or a name of 300 characters,
  // longer than Linux file systems commonly take. The drive letter gives 68, and a directory that
  // exists but has no match gives 0.
  for (const auto& [target, exitStatus] : cases) {
    RunResult result = runInTerminal({target}, dir);
    EXPECT_EQ(result.exitStatus, exitStatus) << target;
    Screen screen(result.output);
    EXPECT_EQ(screen.line(2), "Die Dateiliste wird erstellt:") << target;
    EXPECT_EQ(screen.line(3), "Keine Datei gefunden.") << target;
    EXPECT_EQ(screen.cursorRow(), 4) << target;
    EXPECT_FALSE(dir.exists("FILES.BBS"));
  }
}

TEST(RunProgram, WritesTheListByteForByteInEveryOrderAndOption) {
  const struct {
    // With no option the lines are ordered by name and carry channel notes. -E orders by extension
    // first, from 669 to XM, and by name within it: EIGHT.MOD before TUNE.MOD. -k leaves the notes
    // out. /U spells the umlaut and the sharp s of a title as oe and ss and changes the note, but
    // leaves the file name GR\x99\xE1E.XM in its code page 437 bytes.
    std::vector<std::string> options;
    std::string list;
  } cases[] = {
      {{},
       listLine("CHIP.MTM", "Chip[31m") + listLine("CLASSIC.NST", "Klassik") +
           listLine("DREAMS.XM", "Dreams" + testing::channelNote(8)) + listLine("EIGHT.MOD", "Acht" + testing::channelNote(8)) +
           listLine("FIELD.DMF", "Feld") + listLine(kGrosse, "Gr\x94\xE1" "e" + testing::channelNote(4)) +
           listLine("OLD.STM", "Alt") + listLine("ORBIT.669", "Orbit") + listLine("THELON~1.S3M", "Lang") +
           listLine("TUNE.MOD", "Mein Lied")},
      {{"-E"},
       listLine("ORBIT.669", "Orbit") + listLine("FIELD.DMF", "Feld") + listLine("EIGHT.MOD", "Acht" + testing::channelNote(8)) +
           listLine("TUNE.MOD", "Mein Lied") + listLine("CHIP.MTM", "Chip[31m") + listLine("CLASSIC.NST", "Klassik") +
           listLine("THELON~1.S3M", "Lang") + listLine("OLD.STM", "Alt") + listLine("DREAMS.XM", "Dreams" + testing::channelNote(8)) +
           listLine(kGrosse, "Gr\x94\xE1" "e" + testing::channelNote(4))},
      {{"-k"},
       listLine("CHIP.MTM", "Chip[31m") + listLine("CLASSIC.NST", "Klassik") + listLine("DREAMS.XM", "Dreams") +
           listLine("EIGHT.MOD", "Acht") + listLine("FIELD.DMF", "Feld") + listLine(kGrosse, "Gr\x94\xE1" "e") +
           listLine("OLD.STM", "Alt") + listLine("ORBIT.669", "Orbit") + listLine("THELON~1.S3M", "Lang") +
           listLine("TUNE.MOD", "Mein Lied")},
      {{"/U"},
       listLine("CHIP.MTM", "Chip[31m") + listLine("CLASSIC.NST", "Klassik") +
           listLine("DREAMS.XM", "Dreams" + testing::channelNote(8, true)) + listLine("EIGHT.MOD", "Acht" + testing::channelNote(8, true)) +
           listLine("FIELD.DMF", "Feld") + listLine(kGrosse, "Groesse" + testing::channelNote(4, true)) + listLine("OLD.STM", "Alt") +
           listLine("ORBIT.669", "Orbit") + listLine("THELON~1.S3M", "Lang") + listLine("TUNE.MOD", "Mein Lied")},
  };
  for (const auto& c : cases) {
    // A new area for each case: a list left by the one before would bring up the question.
    TempDir dir;
    makeArea(dir);
    std::vector<std::string> arguments = {directoryArgument(dir)};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    RunResult result = runInTerminal(arguments, dir);
    std::string shown = c.options.empty() ? "default" : c.options[0];
    EXPECT_EQ(result.exitStatus, 0) << shown;
    EXPECT_EQ(dir.read("FILES.BBS"), c.list) << shown;
    // Twelve names are gone through for ten lines: README.TXT and NOTES are counted as well.
    // Without a question the counter stands in row 4, one higher than in a run that asks.
    EXPECT_EQ(Screen(result.output).line(4), "Dateiinformationen werden gespeichert: 12") << shown;
  }
}

TEST(RunProgram, EscStopsAfterTheNextWrittenLineAndOtherKeysDoNot) {
  const struct {
    // Typed ahead, so that the result does not depend on how fast the run is. The area has no old
    // list, so no question takes the first key.
    std::string typedAhead;
    std::size_t lines;
    bool aborted;
  } cases[] = {
      {"\x1b", 1, true},          // typed before the run, acts after the first line
      {"x\x1b", 2, true},         // x is used up by the first key test
      {"\x1b[A\x1bOQ", 10, false},  // arrow and F2 never stop the work
  };
  for (const auto& c : cases) {
    TempDir dir;
    makeArea(dir);
    RunResult result = runInTerminal({directoryArgument(dir)}, dir, c.typedAhead);
    EXPECT_EQ(result.exitStatus, 0);
    std::string list = dir.read("FILES.BBS");
    EXPECT_EQ(static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')), c.lines) << c.lines;
    // A stop falls between lines: the last one written is complete, with its line end.
    EXPECT_TRUE(list.ends_with("\r\n"));
    Screen screen(result.output);
    if (c.aborted) {
      // Every name up to the stop is a module: the counter shows the lines.
      EXPECT_EQ(screen.line(4), "Dateiinformationen werden gespeichert: " + std::to_string(c.lines));
      EXPECT_EQ(screen.line(5), "Aktion wurde abgebrochen...");
      EXPECT_EQ(screen.cursorRow(), 6);
    } else {
      EXPECT_EQ(result.output.find("abgebrochen"), std::string::npos);
    }
  }
}

TEST(RunProgram, RedirectedOutputReadsLikeTheFinalScreen) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("B.XM", "");
  dir.write("C.TXT", "");
  PlainRun run = testing::runPlain({directoryArgument(dir)}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0);
  // Away from a terminal there are no colours, only the final number of each counter, and plain
  // line feeds. C.TXT is among the 3 though it gets no line.
  EXPECT_EQ(run.output, std::string(kBanner) + "\nDie Dateiliste wird erstellt: 3 \nSortiere die Liste...\n"
                        "Dateiinformationen werden gespeichert: 3 \n");
  // A module without a title has its bare name, with no padding behind it.
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("A.MOD", "Alpha") + "B.XM\r\n");

  // With the input at its end, the question is answered "N".
  run = testing::runPlain({directoryArgument(dir)}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0);
  // One line end belongs to the question, the other to the closing sequence.
  EXPECT_EQ(run.output, std::string(kBanner) + "\n" + kQuestion + "\n\n");
  EXPECT_EQ(dir.read("FILES.BBS"), listLine("A.MOD", "Alpha") + "B.XM\r\n");
  EXPECT_EQ(testing::runPlain({directoryArgument(dir)}, dir.path(), "j").exitStatus, 0);
}

TEST(RunProgram, VersionIsOneLine) {
  TempDir dir;
  PlainRun run = testing::runPlain({"--version"}, dir.path(), "");
  EXPECT_EQ(run.exitStatus, 0);
  // The whole output: the version comes before the banner and before any colour is set.
  EXPECT_EQ(run.output, "klangix " KLANGIX_VERSION "\n");
}

// A full disk, a module nobody may read: whatever ends the run, the old
// list stays as it was, byte for byte, and the new one leaves no trace.
TEST(RunProgram, AFullDiskEndsWithFailure61AndKeepsTheOldList) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("B.MOD", "Beta");
  // The second round removes the old list and must leave none at all.
  for (bool oldList : {true, false}) {
    if (oldList) {
      dir.write("Files.bbs", "old list\r\n");
    } else {
      std::remove(dir.file("Files.bbs").c_str());
    }
    PlainRun run = testing::runPlain({directoryArgument(dir)}, dir.path(), "j", [] {
      // Going over the file size limit raises SIGXFSZ, which would kill the program. Ignored, it
      // lets the write fail with an error that the program can report.
      signal(SIGXFSZ, SIG_IGN);
      // The limit falls inside the second line: A.MOD takes 15 columns, 5 characters of title and
      // 2 bytes of line end, 22 in all, and B.MOD another 21, so the list would need 43 bytes and
      // gets 30.
      rlimit limit{30, 30};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(run.exitStatus, 61);
    EXPECT_TRUE(run.output.ends_with("\nError 61 at pgm-ctr: 42\n")) << run.output;
    if (oldList) {
      EXPECT_EQ(dir.read("Files.bbs"), "old list\r\n");
    }
    // The old list is spelled Files.bbs, so a new one under the usual name would show up here as a
    // second file.
    EXPECT_FALSE(dir.exists("FILES.BBS"));
    EXPECT_TRUE(testing::unfinishedListsIn(dir.path()).empty());
  }
}

// The list asked about is no file of the scan: 4999 modules beside it are
// not too many, as they were not when it was deleted first. And it is replaced
// under its own spelling, by a run of its own and by a walk.
TEST(RunProgram, TheOldListCountsForNothingInTheScanAndKeepsItsSpelling) {
  TempDir dir;
  // With the old list, 5000 files lie in the area. Counting it would show in the message looked
  // for below.
  for (int i = 0; i < 4999; ++i) dir.write("area/M" + std::to_string(i) + ".MOD", "T" + std::to_string(i));
  dir.write("area/Files.Bbs", "old");
  PlainRun run = testing::runPlain({"area/"}, dir.path(), "j");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output.find(std::string(texts::kTooManyFiles)), std::string::npos) << run.output.substr(0, 300);
  std::string list = dir.read("area/Files.Bbs");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 4999);
  // The new list must take the place of the old one and not appear beside it under the usual
  // spelling.
  EXPECT_FALSE(dir.exists("area/FILES.BBS"));

  dir.write("tree/sub/A.MOD", "Alpha");
  dir.write("tree/sub/files.bbs", "old");
  // The walk gets the same answer, and its list in the subdirectory keeps the lower-case name it
  // found.
  run = testing::runPlain({"--tree", "tree/"}, dir.path(), "j");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(dir.read("tree/sub/files.bbs"), listLine("A.MOD", "Alpha"));
  EXPECT_FALSE(dir.exists("tree/sub/FILES.BBS"));
}

TEST(RunProgram, AModuleTheUserMayNotReadEndsWithFailure75AtTheProbe) {
  TempDir dir;
  // The other user must be able to create files here. Otherwise the run could fail on the list and
  // not on the module.
  chmod(dir.path().c_str(), 0777);
  dir.write("A.MOD", "Alpha");
  // A.MOD sorts first and can be read, so the run is already at work on its list when it fails.
  // Neither the list nor an unfinished one may remain.
  dir.write("SECRET.MOD", "x");
  chmod(dir.file("SECRET.MOD").c_str(), 0600);
  PlainRun run = testing::runPlain({directoryArgument(dir)}, dir.path(), "", [] {
    // Group before user, because after setuid the right to change the group is gone. Status 100
    // leads to the skip below.
    if (geteuid() != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
  });
  if (run.exitStatus == 100) GTEST_SKIP() << "cannot drop privileges to uid 65534 here";
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_TRUE(run.output.ends_with("\nError 75 at pgm-ctr: 31\n")) << run.output;
  EXPECT_FALSE(dir.exists("FILES.BBS"));
  EXPECT_TRUE(testing::unfinishedListsIn(dir.path()).empty());
}

TEST(RunProgram, AListThatIsALinkIsRefusedAndItsTargetKept) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  dir.write("other.txt", "keep me");
  // The target is relative and so names the file beside the link.
  symlink("other.txt", dir.file("FILES.BBS").c_str());
  PlainRun run = testing::runPlain({directoryArgument(dir)}, dir.path(), "j");
  // The j would let an ordinary list be replaced. For a link the run ends with failure 75, and
  // nothing is written through it to other.txt.
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_TRUE(run.output.ends_with("\nError 75 at pgm-ctr: 11\n")) << run.output;
  EXPECT_EQ(dir.read("other.txt"), "keep me");
}

}  // namespace
}  // namespace klangix

namespace klangix {
namespace {

TEST(RunProgram, LostStandardOutputEndsTheRunAndRestoresTheTerminal) {
  const struct {
    const char* what;
    // Changes standard output alone, so the session can still see whether the terminal's modes
    // come back. /dev/full refuses every write as a full disk would, hence the same 61 as for a
    // list that finds no room, while a closed descriptor gives 51.
    std::function<void()> redirect;
    int status;
  } cases[] = {
      {"full", [] { dup2(open("/dev/full", O_WRONLY), 1); }, 61},
      {"closed", [] { close(1); }, 51},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("A.MOD", "Alpha");
    // The empty braces mean that no keys are typed ahead.
    TerminalSession session({directoryArgument(dir)}, dir.path(), {}, c.redirect);
    RunResult result = session.finish();
    EXPECT_EQ(result.exitStatus, c.status) << c.what;
    EXPECT_TRUE(result.terminalRestored) << c.what;
    EXPECT_FALSE(dir.exists("FILES.BBS")) << c.what;  // the banner already failed
  }
}

}  // namespace
}  // namespace klangix

namespace klangix {
namespace {

TEST(RunProgram, ADottedDirectoryNamedWithoutASeparatorIsListedItself) {
  TempDir dir;
  // The list of the parent directory is the witness. If mods.old were taken as a name to look for
  // in the parent, this list would bring up the question and be replaced.
  dir.write("FILES.BBS", "the parent's list");
  dir.write("mods.old/A.MOD", "Alpha");
  for (const char* typed : {"mods.old", "./mods.old"}) {
    // The second spelling must find no list from the first, or the question would come up after
    // all.
    std::filesystem::remove(dir.file("mods.old/FILES.BBS"));
    PlainRun run = testing::runPlain({typed}, dir.path(), "j");
    EXPECT_EQ(run.exitStatus, 0) << typed;
    // The word belongs to the question about an old list, which must not appear here.
    EXPECT_EQ(run.output.find("existiert"), std::string::npos) << typed;
    EXPECT_EQ(dir.read("mods.old/FILES.BBS"), listLine("A.MOD", "Alpha")) << typed;
    EXPECT_EQ(dir.read("FILES.BBS"), "the parent's list") << typed;
  }
  // In the area itself, "." is the area.
  PlainRun run = testing::runPlain({"."}, dir.file("mods.old"), "j");
  EXPECT_EQ(run.exitStatus, 0);
  // The loop left a list in the area, so this time the question does come, and the j lets the same
  // list be written again.
  EXPECT_NE(run.output.find("existiert"), std::string::npos);
  EXPECT_EQ(dir.read("mods.old/FILES.BBS"), listLine("A.MOD", "Alpha"));
}

}  // namespace
}  // namespace klangix

namespace klangix {
namespace {

TEST(RunProgram, LongHelpAddsTheLongOptionsAndTheDosHelpDoesNot) {
  TempDir dir;
  // --more-formats alone names no directory, so it brings up the help as an empty command line
  // does, and the short one.
  const struct {
    std::vector<std::string> arguments;
    bool longOptions;
  } cases[] = {{{"--help"}, true}, {{"-h"}, true}, {{"-?"}, false}, {{"--more-formats"}, false}, {{}, false}};
  for (const auto& c : cases) {
    RunResult result = runInTerminal(c.arguments, dir);
    std::string shown = c.arguments.empty() ? "none" : c.arguments[0];
    EXPECT_EQ(result.exitStatus, 0) << shown;
    Screen screen(result.output);
    // The last of the thirteen help lines: banner in row 1, help in rows 2 to 14. From here on
    // rows is the last row in use.
    EXPECT_EQ(screen.line(14), cp437ToUtf8(texts::kHelpScreen[12])) << shown;
    int rows = 14;
    if (c.longOptions) {
      // An empty row 15 and the heading in row 16 set the long options apart, so the first of them
      // stands in row 17.
      EXPECT_EQ(screen.line(15), "") << shown;
      EXPECT_EQ(screen.line(16), "Weitere Optionen:") << shown;
      rows = 16;
      for (std::string_view line : texts::kLongOptionsHelp) {
        ++rows;
        EXPECT_EQ(screen.line(rows), cp437ToUtf8(line)) << shown;
        EXPECT_EQ(screen.colourAt(rows, 3), 3) << shown;
      }
    }
    if (c.longOptions) {
      // Counted back from the last row: these eight lines close the list, and options added
      // further up do not move them.
      EXPECT_EQ(screen.line(rows - 7), "  --jobs=N       Liest bis zu N Dateien zugleich (1 bis 256, Vorgabe 64)") << shown;
      EXPECT_EQ(screen.line(rows - 6), "  --host-names   Dateinamen wie auf der Platte statt der 8.3-Namen") << shown;
      EXPECT_EQ(screen.line(rows - 5), "  --utf8         Schreibt die Liste in UTF-8 statt in Codepage 437") << shown;
      EXPECT_EQ(screen.line(rows - 4), "  --merge        Beh\xC3\xA4lt die Zeilen anderer Dateien aus der alten Liste") << shown;
      EXPECT_EQ(screen.line(rows - 3), "  --packed       Auch gepackte Module (ZIP, LHA, 7z, RAR, gz, xz, bz2, MDZ)") << shown;
      EXPECT_EQ(screen.line(rows - 2), "  --stdout       Die Liste auf die Standardausgabe statt in FILES.BBS") << shown;
      EXPECT_EQ(screen.line(rows - 1), "  --quiet        Zeigt nur Fragen, Fehler und nicht schreibbare Namen") << shown;
      EXPECT_EQ(screen.line(rows), "  --yes          Beantwortet jede Frage mit J, ohne sie zu zeigen") << shown;
      // The texts are in code page 437, one byte to a column, so the size is the width. In UTF-8
      // the line of --merge would count one more for its umlaut.
      for (std::string_view line : texts::kLongOptionsHelp) EXPECT_LE(line.size(), 76u) << line;
    }
    // The closing line end moves one row on: to 15 after the short help, and to the row behind the
    // last option after the long one.
    EXPECT_EQ(screen.line(rows + 1), "") << shown;
    EXPECT_EQ(screen.cursorRow(), rows + 1) << shown;
    EXPECT_EQ(screen.currentColour(), Screen::kDefaultColour) << shown;
  }
}

TEST(RunProgram, MoreFormatsOnlyAddsLines) {
  TempDir dir;
  std::string area = dir.file("area");
  ASSERT_EQ(std::system(("'" KLANGIX_MAKE_AREA "' '" + area + "'").c_str()), 0);
  // The same area without the files of the further formats: what the
  // program wrote before the option existed.
  std::string eight = dir.file("eight");
  // Copied before the first run, so neither directory starts with a list.
  std::filesystem::copy(area, eight, std::filesystem::copy_options::recursive);
  for (const char* name : {"impulse.it", "HIVELY.HVL", "SPLIT.OKT", "FARAWAY.FAR", "POLY.PTM", "OctaMED song.med",
                           "NOTREAL.IT"}) {
    // remove returns false for a name that is not there. The test thus notices when the example
    // area no longer has one of these files and the comparison would mean less.
    ASSERT_TRUE(std::filesystem::remove(eight + "/" + name)) << name;
  }
  for (const char* options : {"", "-E", "-K -U"}) {
    std::vector<std::string> arguments{"./"};
    for (std::string_view option : {"-E", "-K", "-U"}) {
      // The string is searched for each option: "-K -U" gives both of them, the empty one none.
      if (std::string_view(options).find(option) != std::string_view::npos) arguments.emplace_back(option);
    }
    // The input is at its end, which answers the question with N. A list left over would stay, and
    // the comparison would be between lists of an earlier round.
    std::filesystem::remove(area + "/FILES.BBS");
    std::filesystem::remove(eight + "/FILES.BBS");
    EXPECT_EQ(testing::runPlain(arguments, area, "").exitStatus, 0);
    EXPECT_EQ(testing::runPlain(arguments, eight, "").exitStatus, 0);
    // Without the option the additional files leave no trace: no line, and no change to another
    // one.
    EXPECT_EQ(testing::readFile(area + "/FILES.BBS"), testing::readFile(eight + "/FILES.BBS")) << options;
  }
  std::filesystem::remove(area + "/FILES.BBS");
  // -k leaves out the channel notes, so the lines looked for are name and title alone. SPLIT.OKT
  // has no title and is left with its bare name.
  PlainRun run = testing::runPlain({"--more-formats", "./", "-k"}, area, "");
  EXPECT_EQ(run.exitStatus, 0);
  std::string list = testing::readFile(area + "/FILES.BBS");
  for (const std::string& line : {listLine("IMPULSE.IT", "Impulsiv"), listLine("HIVELY.HVL", "Hively Song"),
                                  listLine("FARAWAY.FAR", "Far away"), listLine("POLY.PTM", "Polyphonie"),
                                  listLine("OCTAME~1.MED", "Medley"), std::string("SPLIT.OKT\r\n"),
                                  listLine("DREAMS.XM", "Dreams")}) {
    EXPECT_NE(list.find(line), std::string::npos) << line;
  }
  // The extension is not enough: this file is called .IT but gets no line.
  EXPECT_EQ(list.find("NOTREAL"), std::string::npos);
  std::filesystem::remove(area + "/FILES.BBS");
  testing::runPlain({"--more-formats", "./"}, area, "");
  list = testing::readFile(area + "/FILES.BBS");
  // Now with the notes. SPLIT.OKT has no title, so its note follows the padding directly.
  // IMPULSE.IT gets no note in this run either.
  for (const std::string& line : {listLine("HIVELY.HVL", "Hively Song" + testing::channelNote(8)),
                                  listLine("FARAWAY.FAR", "Far away" + testing::channelNote(16)),
                                  listLine("POLY.PTM", "Polyphonie" + testing::channelNote(12)),
                                  listLine("SPLIT.OKT", "(6" + std::string(texts::kChannelSuffix)),
                                  listLine("IMPULSE.IT", "Impulsiv")}) {
    EXPECT_NE(list.find(line), std::string::npos) << line;
  }
}

TEST(RunProgram, HostNamesAndUtf8ListTheExampleArea) {
  TempDir dir;
  std::string area = dir.file("area");
  ASSERT_EQ(std::system(("'" KLANGIX_MAKE_AREA "' '" + area + "'").c_str()), 0);
  // The options come by value and are completed here: the directory goes in front and
  // --more-formats behind. The old list is removed first, since the empty input would keep it.
  auto listWith = [&area](std::vector<std::string> options) {
    std::filesystem::remove(area + "/FILES.BBS");
    options.insert(options.begin(), "./");
    options.emplace_back("--more-formats");
    EXPECT_EQ(testing::runPlain(options, area, "").exitStatus, 0);
    return testing::readFile(area + "/FILES.BBS");
  };
  const std::string k = texts::kChannelSuffix.data();
  // The order ignores case, chip.mtm before CLASSIC.NST, and also the quotation marks that a name
  // with spaces gets: the quoted Gr name stands between FIELD and HIVELY. A name that reaches
  // beyond the 15 columns is followed by one space and then the title. EMPTY.S3M has no title and
  // so no padding.
  const std::string hostList =
      "chip.mtm       Chip[31m Tune\r\n"
      "CLASSIC.NST    Classic\r\n"
      "DREAMS.XM      Dreams (8" + k + "\r\n"
      "EIGHT.MOD      eight channels (8" + k + "\r\n"
      "EMPTY.S3M\r\n"
      "FARAWAY.FAR    Far away (16" + k + "\r\n"
      "FIELD.DMF      Feldversuch\r\n"
      "\"Gr\x81\xE1" "e aus K\x94ln.xm\" Gr\x81\xE1" "e aus K\x94ln (4" + k + "\r\n"
      "HIVELY.HVL     Hively Song (8" + k + "\r\n"
      "impulse.it     Impulsiv\r\n"
      "\"OctaMED song.med\" Medley\r\n"
      "OLDIE.STM      Oldie\r\n"
      "ORBIT.669      Orbit - ein 669-St\x81" "ck\r\n"
      "POLY.PTM       Polyphonie (12" + k + "\r\n"
      "SPACE.S3M      Weltraumreise\r\n"
      "SPLIT.OKT      (6" + k + "\r\n"
      "the_fall_of_mankind.xm The Fall of Mankind (16" + k + "\r\n"
      "tune.mod       Mein Lied\r\n"
      "WIDE.MOD       Breitwand (16" + k + "\r\n";
  EXPECT_EQ(listWith({"--host-names"}), hostList);
  // --utf8 changes the encoding and nothing else: converting the whole code page 437 list gives
  // the same bytes, names and titles alike.
  EXPECT_EQ(listWith({"--host-names", "--utf8"}), cp437ToUtf8(hostList));
  const std::string dosList = listWith({});
  // The 8.3 name drops the spaces, goes to upper case and is cut to six characters before ~1. 9A
  // is the capital U umlaut in code page 437.
  EXPECT_NE(dosList.find(listLine("GR\x9A\xE1" "EA~1.XM", "Gr\x81\xE1" "e aus K\x94ln (4" + k)), std::string::npos);
  const std::string utf8List = listWith({"--utf8"});
  EXPECT_EQ(utf8List, cp437ToUtf8(dosList));
  // The padding counts characters, not bytes: the name has 11 characters in 13 bytes, and four
  // spaces bring the title to column 16.
  EXPECT_NE(utf8List.find("GR\xC3\x9C\xC3\x9F" "EA~1.XM    Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln (4 Kan\xC3\xA4le)\r\n"),
            std::string::npos);
}

// Modules whose names the list cannot hold get no line, and the run says
// how many, as its last line, in a terminal and in the plain output.
TEST(RunProgram, NamesTheListCannotHoldAreCountedOnTheConsole) {
  TempDir dir;
  dir.write("a\x01.xm", "");
  dir.write("b.xm", "");
  dir.write("c\xC5\x82.xm", "");  // ł: code page 437 has no byte for it
  dir.write("d\".xm", "");
  dir.write("e\xFF.xm", "");      // no UTF-8
  dir.write("f\x01.txt", "");     // no module: needs no line
  const struct {
    std::vector<std::string> options;
    std::string list;
    // Five of the six files are modules. In code page 437 the list can hold b.xm alone, which
    // leaves 4. In UTF-8 it can hold c as well, which leaves 3: the names with a control
    // character, a quotation mark and a byte that is no UTF-8.
    std::string count;
  } cases[] = {
      {{"--host-names"}, "b.xm\r\n", "4 Dateinamen lassen sich in der Liste nicht schreiben."},
      {{"--host-names", "--utf8"}, "b.xm\r\nc\xC5\x82.xm\r\n", "3 Dateinamen lassen sich in der Liste nicht schreiben."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.begin(), directoryArgument(dir));
    std::filesystem::remove(dir.file("FILES.BBS"));
    RunResult result = runInTerminal(arguments, dir);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(dir.read("FILES.BBS"), c.list);
    Screen screen(result.output);
    // The counter goes by the names gone through, so it reaches 6 with the text file and the
    // modules that get no line.
    EXPECT_EQ(screen.line(4), "Dateiinformationen werden gespeichert: 6");
    EXPECT_EQ(screen.line(5), c.count);
    EXPECT_EQ(screen.cursorRow(), 6);

    // The plain run has its input at the end, which would answer the question with N and keep the
    // list of the terminal run.
    std::filesystem::remove(dir.file("FILES.BBS"));
    PlainRun run = testing::runPlain(arguments, dir.path(), "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.output.ends_with("Dateiinformationen werden gespeichert: 6 \n" + c.count + "\n")) << run.output;
  }
  // One name, and after ESC the names reached: a\x01 before the stop after
  // b.xm, not those after it.
  std::filesystem::remove(dir.file("FILES.BBS"));
  // The ESC waits in the input from the start. The first name gets no line and does not take the
  // key. b.xm is the first line written, and the stop follows it.
  PlainRun run = testing::runPlain({directoryArgument(dir), "--host-names"}, dir.path(), "\x1b");
  EXPECT_EQ(run.exitStatus, 0);
  // Two names were reached, and one of them could not be written. The sentence has a singular form
  // for this, and it comes after the notice of the stop.
  EXPECT_TRUE(run.output.ends_with("gespeichert: 2 \n" + std::string(cp437ToUtf8(texts::kStopped)) +
                                   "\n1 Dateiname l\xC3\xA4sst sich in der Liste nicht schreiben.\n"))
      << run.output;
  EXPECT_EQ(dir.read("FILES.BBS"), "b.xm\r\n");
  // Without the option every module has its 8.3 name.
  std::filesystem::remove(dir.file("FILES.BBS"));
  run = testing::runPlain({directoryArgument(dir)}, dir.path(), "");
  EXPECT_EQ(run.output.find("Dateiname"), std::string::npos);
  std::string list = dir.read("FILES.BBS");
  // Five lines for five modules, the four names refused above among them, and none for f\x01.txt.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 5) << list;
}

}  // namespace
}  // namespace klangix
