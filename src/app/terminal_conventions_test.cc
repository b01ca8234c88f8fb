// What today's terminals and their users ask of a program through the
// environment: NO_COLOR for the screen's own colours, TERM=dumb for a
// terminal that understands no escape sequence. The real binary in a
// pseudo-terminal, against the same run without them.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "test_support/listing_line.h"
#include "test_support/screen.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::listLine;
using testing::PlainRun;
using testing::RunResult;
using testing::Screen;
using testing::TempDir;
using testing::TerminalSession;

constexpr int kModules = 12;

void makeArea(const TempDir& dir) {
  for (int i = 0; i < kModules; ++i) dir.write("S" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
  dir.write("FILES.BBS", "old list");
}

// A whole run in a fresh terminal with `variable` set to `value` (or, for
// a null value, not set at all): the question, the answer `key` typed
// once the run waits for it, the list.
RunResult runWith(const TempDir& dir, const char* variable, const char* value, std::string_view key = "J") {
  TerminalSession session({dir.path() + "/"}, dir.path(), {}, [variable, value] {
    if (value == nullptr) {
      unsetenv(variable);
    } else {
      setenv(variable, value, 1);
    }
  });
  EXPECT_TRUE(session.waitFor("<J/n>"));
  EXPECT_TRUE(session.waitForKeyRead());
  session.type(key);
  return session.finish();
}

std::string withoutColours(const std::string& output) {
  return std::regex_replace(output, std::regex("\x1b\\[[0-9;]*m"), "");
}

std::string screenText(const std::string& output) {
  Screen screen(output);
  std::string text;
  for (int row = 1; row <= screen.rowCount(); ++row) text += screen.line(row) + "\n";
  return text;
}

TEST(TerminalConventions, NoColourDropsTheColoursAndNothingElse) {
  TempDir plainDir;
  makeArea(plainDir);
  RunResult coloured = runWith(plainDir, "NO_COLOR", nullptr);
  ASSERT_EQ(coloured.exitStatus, 0);
  ASSERT_NE(coloured.output, withoutColours(coloured.output)) << "the run shows no colours to drop";

  const struct {
    const char* value;
    bool colours;
  } cases[] = {{"1", false}, {"yes", false}, {"0", false}, {"", true}};
  for (const auto& c : cases) {
    TempDir dir;
    makeArea(dir);
    RunResult result = runWith(dir, "NO_COLOR", c.value);
    EXPECT_EQ(result.exitStatus, 0) << c.value;
    EXPECT_TRUE(result.terminalRestored) << c.value;
    // Byte for byte the coloured run with its colour changes taken out:
    // the counters are still put in place, the line ends the terminal's.
    EXPECT_EQ(result.output, c.colours ? coloured.output : withoutColours(coloured.output))
        << "NO_COLOR=" << c.value << ": " << ::testing::PrintToString(result.output);
    EXPECT_EQ(screenText(result.output), screenText(coloured.output)) << c.value;
    EXPECT_EQ(dir.read("FILES.BBS"), plainDir.read("FILES.BBS")) << c.value;
  }
  EXPECT_NE(withoutColours(coloured.output).find("\x1b[39G 12 "), std::string::npos);
}

TEST(TerminalConventions, ADumbTerminalGetsWhatALogGetsAndStillGivesKeys) {
  TempDir logged;
  makeArea(logged);
  PlainRun log = testing::runPlain({logged.path() + "/"}, logged.path(), "j");
  ASSERT_EQ(log.exitStatus, 0);

  for (const char* type : {"dumb", "xterm"}) {
    TempDir dir;
    makeArea(dir);
    // The answer is one key typed at the terminal, taken without Enter.
    RunResult result = runWith(dir, "TERM", type);
    EXPECT_EQ(result.exitStatus, 0) << type;
    EXPECT_TRUE(result.terminalRestored) << type;
    EXPECT_EQ(dir.read("FILES.BBS"), logged.read("FILES.BBS")) << type;
    if (std::string_view(type) == "dumb") {
      EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << ::testing::PrintToString(result.output);
      // The terminal itself turns each LF into CR LF.
      EXPECT_EQ(std::regex_replace(result.output, std::regex("\r\n"), "\n"), log.output);
    } else {
      EXPECT_NE(result.output.find("\x1b[39G 12 "), std::string::npos) << type;
    }
  }

  // The key that keeps the list comes from the terminal as well.
  TempDir kept;
  makeArea(kept);
  RunResult result = runWith(kept, "TERM", "dumb", "n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(kept.read("FILES.BBS"), "old list");
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace klangix
