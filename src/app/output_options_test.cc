// --stdout, --quiet and --yes on the real binary: the list where a pipe
// wants it, a run that says nothing when all is well, an answer given on
// the command line; and the bash completion that comes with the package.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/texts.h"
#include "dos/cp437.h"
#include "test_support/listing_line.h"
#include "test_support/module_bytes.h"
#include "test_support/screen.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::header;
using testing::listLine;
using testing::RunResult;
using testing::TempDir;
using testing::TerminalSession;

std::string mod(std::string_view title) { return header(1084, {{0, std::string(title)}, {1080, "M.K."}}); }

void makeArea(const TempDir& dir, const std::string& sub = "area") {
  dir.write(sub + "/tune.mod", mod("Mein Lied"));
  dir.write(sub + "/DREAMS.XM", header(80, {{0, "Extended Module: "}, {17, "Dreams"}, {68, "\x08"}}));
  dir.write(sub + "/Gr\xc3\xb6\xc3\x9f" "e.mod", mod("Gr\x94\xE1" "e"));
  dir.write(sub + "/readme.txt", "text");
}

// A run with its three standard files apart. The input is a FIFO that
// this process holds open and fills first: what is left in it afterwards
// tells how much the run read.
struct SeparateRun {
  int exitStatus = -1;
  std::string output;
  std::string error;
  std::size_t inputRead = 0;
};

SeparateRun runApart(const TempDir& dir, std::vector<std::string> arguments, std::string_view input = "jjjj") {
  const std::string fifo = dir.file("input");
  std::filesystem::remove(fifo);
  if (mkfifo(fifo.c_str(), 0600) != 0) return {};
  // Read and write: opening it never waits, and the run never meets its end.
  int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (write(held, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return {};
  const std::string output = dir.file("output");
  const std::string error = dir.file("error");
  // The child closes every inherited descriptor: it opens its own.
  testing::PlainRun run = testing::runPlain(arguments, dir.path(), "", [&] {
    int in = open(fifo.c_str(), O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
  });
  SeparateRun result;
  result.exitStatus = run.exitStatus;
  char left[64];
  ssize_t n = read(held, left, sizeof left);
  result.inputRead = input.size() - (n > 0 ? static_cast<std::size_t>(n) : 0);
  close(held);
  result.output = dir.read("output");
  result.error = dir.read("error");
  return result;
}

// Every entry of `path` with its modification time, and the directory's.
std::string stateOf(const std::string& path) {
  std::string state;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) state += std::to_string(info.st_mtim.tv_nsec) + "." + std::to_string(info.st_mtime);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    state += "\n" + entry.path().string();
    if (stat(entry.path().c_str(), &info) == 0) state += " " + std::to_string(info.st_mtim.tv_nsec);
  }
  return state;
}

TEST(StandardOutput, HoldsTheBytesARunWritesAndLeavesTheAreaAsItIs) {
  const std::vector<std::vector<std::string>> optionSets = {
      {}, {"-E"}, {"-K", "-U"}, {"--host-names"}, {"--utf8"}, {"--host-names", "--utf8", "-E"}, {"--tree"},
      {"--merge"}, {"--tree", "--merge"}};
  for (const auto& options : optionSets) {
    TempDir dir;
    makeArea(dir);
    makeArea(dir, "area/sub");
    dir.write("area/FILES.BBS", "; Kopf\r\nREADME.TXT  Regeln\r\n");
    dir.write("area/sub/FILES.BBS", "tune.mod  alt\r\n  zweite\r\n");
    std::string shown;
    for (const std::string& option : options) shown += option + " ";
    // What the runs write into the area, from a copy of it.
    std::filesystem::copy(dir.file("area"), dir.file("copy"), std::filesystem::copy_options::recursive);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.begin(), dir.file("copy") + "/");
    SeparateRun written = runApart(dir, arguments, "jjjj");
    ASSERT_EQ(written.exitStatus, 0) << shown << written.output;
    bool tree = std::find(options.begin(), options.end(), "--tree") != options.end();
    std::string expected = dir.read("copy/FILES.BBS");
    if (tree) {
      expected = "==> " + dir.file("copy") + "/ <==\r\n" + expected + "==> " + dir.file("copy") + "/sub <==\r\n" +
                 dir.read("copy/sub/FILES.BBS");
    }

    std::string before = stateOf(dir.file("area"));
    arguments = options;
    arguments.insert(arguments.begin(), dir.file("area") + "/");
    arguments.push_back("--stdout");
    SeparateRun run = runApart(dir, arguments, "jjjj");
    EXPECT_EQ(run.exitStatus, 0) << shown << run.error;
    std::string listed = run.output;
    if (tree) {
      // The walk names the directories as typed.
      for (std::size_t at; (at = listed.find(dir.file("area"))) != std::string::npos;) {
        listed.replace(at, dir.file("area").size(), dir.file("copy"));
      }
    }
    EXPECT_EQ(listed, expected) << shown;
    EXPECT_EQ(stateOf(dir.file("area")), before) << shown;
    // No question, no key test: the input is not read at all.
    EXPECT_EQ(run.inputRead, 0u) << shown;
    EXPECT_NE(run.error.find(cp437ToUtf8(texts::kBanner)), std::string::npos) << shown;
    EXPECT_EQ(run.error.find(cp437ToUtf8(texts::kListingExists)), std::string::npos) << shown;
  }
}

// The screen goes where standard error goes: a terminal there gets colours
// and counters, the list in its file only the list's bytes.
TEST(StandardOutput, TheScreenIsStandardError) {
  TempDir dir;
  makeArea(dir);
  const std::string list = dir.file("list");
  TerminalSession session({"--stdout", "area/"}, dir.path(), {}, [&list] {
    int out = open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    close(out);
  });
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_TRUE(result.terminalRestored);
  testing::Screen screen(result.output);
  EXPECT_EQ(screen.line(1), cp437ToUtf8(texts::kBanner));
  EXPECT_EQ(screen.colourAt(1, 1), 10);
  EXPECT_EQ(dir.read("list"), listLine("DREAMS.XM", "Dreams" + testing::channelNote(8)) +
                                  listLine("GR\x99\xE1" "E.MOD", "Gr\x94\xE1" "e") + listLine("TUNE.MOD", "Mein Lied"));
  EXPECT_FALSE(dir.exists("area/FILES.BBS"));
}

TEST(Quiet, SaysNothingWhenAllIsWellAndOnlyWhatNeedsTheOperatorElse) {
  TempDir dir;
  makeArea(dir);
  SeparateRun run = runApart(dir, {"area/", "--quiet"}, "");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, "");
  EXPECT_TRUE(dir.exists("area/FILES.BBS"));

  // From a file the question is answered and not shown.
  dir.write("area/FILES.BBS", "old");
  run = runApart(dir, {"area/", "--quiet"}, "j");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_NE(dir.read("area/FILES.BBS"), "old");

  // A failure is reported, once on each stream, and the status says it.
  std::filesystem::remove(dir.file("area/FILES.BBS"));
  dir.write("area/FILES.BBS/INSIDE", "a directory in the list's place");
  run = runApart(dir, {"area/", "--quiet"}, "");
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_EQ(run.output, "Error 75 at pgm-ctr: 41\n");
  EXPECT_EQ(run.error, "klangix: Error 75 at pgm-ctr: 41\n");

  // A walk prints the lines of the directories that failed, nothing else.
  run = runApart(dir, {"area/", "--quiet", "--tree"}, "");
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_EQ(run.output, "area/: Error 75 at pgm-ctr: 41\n");

  // The names a list cannot hold need the operator too.
  std::filesystem::remove_all(dir.file("area/FILES.BBS"));
  dir.write("area/bad\xff.mod", mod("Kaputt"));
  run = runApart(dir, {"area/", "--quiet", "--host-names"}, "");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, cp437ToUtf8("1" + std::string(texts::kNameNotWritten)) + "\n");
}

TEST(Quiet, AsksAtATerminalOnly) {
  TempDir dir;
  makeArea(dir);
  dir.write("area/FILES.BBS", "old");
  TerminalSession session({"area/", "--quiet"}, dir.path());
  ASSERT_TRUE(session.waitFor(cp437ToUtf8(texts::kListingExists)));
  session.type("j");
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output.find(cp437ToUtf8(texts::kBanner)), std::string::npos);
  EXPECT_EQ(result.output.find(texts::kScanning), std::string::npos);
  EXPECT_NE(dir.read("area/FILES.BBS"), "old");
}

TEST(Yes, ReplacesTheListWithoutReadingAnythingButKeysAtATerminal) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) dir.write("area/M" + std::to_string(i) + ".MOD", mod("T" + std::to_string(i)));
  dir.write("area/FILES.BBS", "old");
  SeparateRun run = runApart(dir, {"area/", "--yes", "--jobs=1"}, "n\x1b\x1b");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.inputRead, 0u);
  EXPECT_EQ(run.output.find(cp437ToUtf8(texts::kListingExists)), std::string::npos);
  std::string list = dir.read("area/FILES.BBS");
  EXPECT_TRUE(list.starts_with(listLine("M0.MOD", "T0")));
  EXPECT_TRUE(list.ends_with(listLine("M99.MOD", "T99"))) << list.size();

  // The same for every directory of a walk.
  dir.write("area/FILES.BBS", "old");
  dir.write("area/sub/A.MOD", mod("A"));
  dir.write("area/sub/FILES.BBS", "old");
  run = runApart(dir, {"area/", "--yes", "--tree"}, "nnnn");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.inputRead, 0u);
  EXPECT_EQ(dir.read("area/sub/FILES.BBS"), listLine("A.MOD", "A"));
  EXPECT_NE(dir.read("area/FILES.BBS"), "old");

  // At a terminal no question shows, and ESC still stops the list.
  dir.write("area/FILES.BBS", "old");
  TerminalSession session({"area/", "--yes", "--jobs=1"}, dir.path(), "\x1b");
  RunResult result = session.finish();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output.find(cp437ToUtf8(texts::kListingExists)), std::string::npos);
  EXPECT_NE(result.output.find(texts::kStopped), std::string::npos);
  EXPECT_EQ(dir.read("area/FILES.BBS"), listLine("M0.MOD", "T0"));
}

TEST(Completion, LoadsInBashAndCompletesOptionsAndDirectories) {
  if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "SKIPPED: no bash";
  TempDir dir;
  dir.write("my area/TUNE.MOD", "x");
  dir.write("notes.txt", "x");
  dir.write("script",
            "source '" KLANGIX_SOURCE_DIR "/completions/klangix' || exit 1\n"
            "complete -p klangix\n"
            "for word in --st --jo -; do COMP_WORDS=(klangix \"$word\"); COMP_CWORD=1; _klangix;"
            " printf '%s|' \"${COMPREPLY[@]}\"; echo; done\n"
            "COMP_WORDS=(klangix my); COMP_CWORD=1; _klangix 2>/dev/null; printf '%s|' \"${COMPREPLY[@]}\"; echo\n");
  std::string command = "cd '" + dir.path() + "' && bash --norc --noprofile script > out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("out");
  EXPECT_EQ(dir.read("out"), "complete -F _klangix klangix\n--stdout|\n--jobs=|\n-E|-K|-U|-h|\nmy area|\n");
}

}  // namespace
}  // namespace klangix
