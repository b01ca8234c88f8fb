// The real binary given a command line it must refuse: a mistyped long
// option must not end as path text, where the answer to the question
// deletes the list of the directory the user is in.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/texts.h"
#include "test_support/listing_line.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::PlainRun;
using testing::RunResult;
using testing::TempDir;
using testing::TerminalSession;

// Builds the refusal without a line end, so each test adds the one its channel shows: "\n" in a
// file, "\r\n" on a terminal. The word goes in as given; a case with control bytes must pass their
// escaped spelling.
std::string unknown(const std::string& word) {
  return std::string(texts::kUnknownOption) + word + std::string(texts::kUnknownOptionEnd);
}

// Names a failing case; the brackets keep blanks and empty arguments visible.
std::string shown(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "]";
  return text;
}

struct SeparateRun {
  int exitStatus = -1;
  std::string output;
  std::string errors;
};

// In `directory`, "j" on standard input, standard error kept apart.
SeparateRun runWithErrorsApart(const std::vector<std::string>& arguments,
                               const std::string& directory) {
  // A directory of its own for the error file: inside `directory` it would show up in the before
  // and after comparison of the entries.
  TempDir errorArea;
  std::string errorFile = errorArea.file("stderr");
  // Puts descriptor 2 on the file, so that a refusal cannot mix with the standard output the run
  // collects.
  PlainRun run = testing::runPlain(arguments, directory, "j", [&errorFile] {
    int errors = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errors >= 0) dup2(errors, 2);
  });
  // A missing error file reads as empty text, so a redirection that failed shows up as a mismatch
  // in the caller's comparison.
  return {run.exitStatus, run.output, errorArea.exists("stderr") ? errorArea.read("stderr") : ""};
}

// Every entry below `directory` with the bytes of each file.
std::vector<std::string> contentsOf(const std::string& directory) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    std::string name = entry.path().string();
    // With the bytes in the entry, a rewritten file is noticed as well as one added, removed or
    // renamed.
    if (entry.is_regular_file()) name += " = " + testing::readFile(name);
    entries.push_back(name);
  }
  // The iterator gives no fixed order; unsorted, two equal directories could compare as different.
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(RefusedCommandLine, ARefusedWordEndsTheRunBeforeTheBannerAndKeepsTheList) {
  TempDir dir;
  dir.write("FILES.BBS", "old list\r\n");
  dir.write("A.MOD", "Alpha");
  // Taken once for all cases: since no refused run may change anything, the same snapshot holds
  // for each of them.
  const std::vector<std::string> before = contentsOf(dir.path());
  const struct {
    std::vector<std::string> arguments;
    std::string errors;
  } cases[] = {
      {{".", "--more-format"}, unknown("--more-format")},
      {{"./", "--job=4"}, unknown("--job=4")},
      {{"--bogus", "."}, unknown("--bogus")},
      {{dir.path() + "/.", "--more-formats=yes"}, unknown("--more-formats=yes")},
      {{".", "--"}, unknown("--")},
      {{".", "--help"}, unknown("--help")},
      {{"-h", "."}, unknown("-h")},
      {{"--version", "-E"}, unknown("--version")},
      {{".", "--jobs=0", "--bogus"}, std::string(texts::kJobsRefused)},
      {{".", "--bogus", "--jobs=0"}, unknown("--bogus")},
      {{".", "--a\x1b[2J\x7f"}, unknown("--a\\x1B[2J\\x7F")},
      // In the program's own language, as every other text of it.
      {{".", "--Tree"}, "klangix: unbekannte Option --Tree (klangix --help zeigt die Optionen)"},
      {{".", "--jobs=257"}, "klangix: --jobs braucht eine Zahl von 1 bis 256"},
  };
  for (const auto& c : cases) {
    SeparateRun run = runWithErrorsApart(c.arguments, dir.path());
    EXPECT_EQ(run.exitStatus, 2) << shown(c.arguments);
    // Empty output shows that neither the banner nor the question was reached, although a "j" was
    // waiting.
    EXPECT_EQ(run.output, "") << shown(c.arguments);
    EXPECT_EQ(run.errors, c.errors + "\n") << shown(c.arguments);
    // Stops at the first change, because the later cases would be compared with a snapshot that no
    // longer fits.
    ASSERT_EQ(contentsOf(dir.path()), before) << shown(c.arguments);
  }
}

TEST(RefusedCommandLine, TheTerminalShowsOnlyTheRefusal) {
  TempDir dir;
  dir.write("FILES.BBS", "old list\r\n");
  dir.write("A.MOD", "Alpha");
  // No key typed ahead: the terminal would echo it at a moment of its own.
  TerminalSession session({".", "--more-format"}, dir.path());
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_TRUE(result.terminalRestored);
  // The whole output is compared, so a banner before the refusal would fail here. The terminal
  // turns the "\n" of the line into "\r\n".
  EXPECT_EQ(result.output, unknown("--more-format") + "\r\n");
  EXPECT_EQ(dir.read("FILES.BBS"), "old list\r\n");
}

// Only a word that itself starts with "--" is read as an option; "./--mods" starts with a dot and
// is path text.
TEST(RefusedCommandLine, ADirectoryNamedLikeAnOptionIsReachedThroughDotSlash) {
  TempDir dir;
  // The two lists differ, so a run that ended up in the parent directory would be seen.
  dir.write("FILES.BBS", "the parent's list");
  dir.write("--mods/A.MOD", "Alpha");
  for (const std::string& typed :
       {std::string("./--mods"), std::string("./--mods/"), dir.path() + "/--mods"}) {
    // Written anew for each spelling, because the run before replaced it and the question is asked
    // only over an existing list.
    dir.write("--mods/FILES.BBS", "old list");
    PlainRun run = testing::runPlain({typed}, dir.path(), "j");
    EXPECT_EQ(run.exitStatus, 0) << typed;
    EXPECT_NE(run.output.find("existiert"), std::string::npos) << typed;
    EXPECT_EQ(dir.read("--mods/FILES.BBS"), testing::listLine("A.MOD", "Alpha")) << typed;
    EXPECT_EQ(dir.read("FILES.BBS"), "the parent's list") << typed;
  }
  // The bare name is refused even though a directory of that name exists: the words alone decide.
  // Both lists must then stay as they are.
  dir.write("--mods/FILES.BBS", "old list");
  SeparateRun run = runWithErrorsApart({"--mods"}, dir.path());
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.errors, unknown("--mods") + "\n");
  EXPECT_EQ(dir.read("--mods/FILES.BBS"), "old list");
  EXPECT_EQ(dir.read("FILES.BBS"), "the parent's list");
}

}  // namespace
}  // namespace klangix
