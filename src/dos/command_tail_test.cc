/*
 * Checks how arguments and typed lines become a DOS command tail, and how chosen words are taken
 * out of them. Tables of inputs and expected texts run through one loop that prints the input when
 * a case fails. Lambdas take the place of the path speller and the directory test; they also
 * record the paths they are given, so the calls are checked along with the results.
 */
#include "dos/command_tail.h"

#include <gtest/gtest.h>

namespace klangix {
namespace {

// With neither speller nor directory test, only the slash, blank and encoding rules act. In
// "/srv/mods/u" the last two bytes read as a switch, so that slash stays while those before it
// turn. The byte 0xFF is not valid UTF-8, so its argument passes unconverted.
TEST(CommandTailFromArguments, JoinsConvertsAndKeepsTrailingSwitches) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"c:\\musik"}, "c:\\musik"},
      {{"/srv/bbs/mods", "-E"}, "\\srv\\bbs\\mods -E"},
      {{"music/unreal"}, "music\\unreal"},
      {{"/e/k"}, "/e/k"},
      {{"/?"}, "/?"},
      {{"C:\\MUSIK/?"}, "C:\\MUSIK/?"},
      {{"/srv/mods/u"}, "\\srv\\mods/u"},
      {{"", "", "x"}, "x"},
      {{"  lead", "b"}, "lead b"},
      {{"m\xc3\xbcsik"}, "m\x81sik"},
      {{"\xe6\x97\xa5.xm"}, "?.xm"},
      {{"bad\xff"}, "bad\xff"},
      {{"\tX"}, "\tX"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (std::string_view a : c.arguments) shown += "[" + std::string(a) + "]";
    EXPECT_EQ(commandTailFromArguments(c.arguments), c.tail) << shown;
  }
}

TEST(CommandTailFromArguments, NeverCutsALongTail) {
  std::string path(10000, 'a');
  EXPECT_EQ(commandTailFromArguments({path}).size(), 10000u);
}


TEST(CommandTailFromArguments, LetsThePathBeRespelledBeforeItsSwitchesAndConversion) {
  // Collects over both calls below, so the final check covers their order too.
  std::vector<std::string> seen;
  PathSpeller spell = [&](std::string_view path) {
    seen.emplace_back(path);
    return path == "cb/mods/" ? std::string("cb/MODS~1/") : std::string(path);
  };
  // "/k" and then "/e" are split off the end, which leaves "cb/mods/" for the speller; its answer
  // gets backslashes and the switches follow unchanged. "-u" has no slash, so it counts as a path
  // and reaches the speller whole.
  EXPECT_EQ(commandTailFromArguments({"cb/mods//e/k", "-u"}, spell), "cb\\MODS~1\\/e/k -u");
  // The speller sees host bytes as typed, before the UTF-8 conversion.
  EXPECT_EQ(commandTailFromArguments({"m\xc3\xbcsik/"}, spell), "m\x81sik\\");
  EXPECT_EQ(seen, (std::vector<std::string>{"cb/mods/", "-u", "m\xc3\xbcsik/"}));
}


TEST(CommandTailFromCommandLine, DropsQuotesAndMarksDottedDirectoriesWordByWord) {
  std::vector<std::string> asked;
  DirectoryTest isDirectory = [&](std::string_view path) {
    asked.emplace_back(path);
    // These paths have no quotes and no switches, because both are removed before the question is
    // put.
    return path == "music.old" || path == "C:\\My -Edit.d" || path == "My Music\\old.d";
  };
  const struct {
    std::string typed;
    std::string tail;
  } cases[] = {
      {"\"My Music\\\"", "My Music\\"},
      {"\"C:\\Old Music\"", "C:\\Old Music"},
      {"music.old", "music.old\\"},
      {"\"music.old\" -k", "music.old\\ -k"},
      {"music.old/K", "music.old\\/K"},
      {"\"C:\\My -Edit.d\"", "C:\\My -Edit.d\\"},  // its " -E" is still found
      {"\"My Music\"\\old.d", "My Music\\old.d\\"},
      {"\"C:\\MUSIK\\*.XM\" -K", "C:\\MUSIK\\*.XM -K"},
      {"nosuch.d", "nosuch.d"},
      {"A  -E-E", "A  -E-E"},
      {"  lead", "lead"},
      {"m\xc3\xbcsik \xe6\x97\xa5.xm", "m\x81sik ?.xm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandTailFromCommandLine(c.typed, isDirectory), c.tail) << c.typed;
  }
  // Only dotted words without wildcards or a separator at the end are asked about.
  for (const std::string& path : asked) {
    EXPECT_NE(path.find('.'), std::string::npos) << path;
    // The quote in this set checks that words are asked about after their quotes are dropped.
    EXPECT_EQ(path.find_first_of("*?\""), std::string::npos) << path;
  }
}


TEST(TakeArguments, TakesEveryArgumentTheTestHoldsForInOrder) {
  std::vector<std::string_view> arguments{"--more-formats", "mods/", "--MORE-FORMATS", "--more-formats", "-e"};
  auto isOption = [](std::string_view argument) { return argument == "--more-formats"; };
  // Must run before the next check, since the call also shrinks `arguments` to what it did not
  // take.
  EXPECT_EQ(takeArguments(arguments, isOption), (std::vector<std::string>{"--more-formats", "--more-formats"}));
  EXPECT_EQ(arguments, (std::vector<std::string_view>{"mods/", "--MORE-FORMATS", "-e"}));
  EXPECT_TRUE(takeArguments(arguments, isOption).empty());
}

TEST(TakeWords, TakesTheWordOutsideQuotesWithOneBlank) {
  const struct {
    std::string typed;
    std::string rest;
    bool found;
  } cases[] = {
      {"--more-formats C:\\MODS -E", "C:\\MODS -E", true},
      {"C:\\MODS --more-formats -E", "C:\\MODS -E", true},
      {"C:\\MODS --more-formats", "C:\\MODS", true},
      {"--more-formats", "", true},
      {"\"C:\\x --more-formats\" -E", "\"C:\\x --more-formats\" -E", false},
      {"C:\\MODS --more-formatsX", "C:\\MODS --more-formatsX", false},
      {"C:\\MODS  -E", "C:\\MODS  -E", false},
  };
  for (const auto& c : cases) {
    // A copy, because takeWords edits the line in place.
    std::string typed = c.typed;
    bool found = !takeWords(typed, [](std::string_view word) { return word == "--more-formats"; }).empty();
    EXPECT_EQ(found, c.found) << c.typed;
    EXPECT_EQ(typed, c.rest) << c.typed;
  }
  std::string typed = "C:\\MODS --jobs=4 -E --jobs=x";
  auto isJobs = [](std::string_view word) { return word.starts_with("--jobs"); };
  // Taking "--jobs=4" with the blank in front leaves the scan on the blank before "-E", so the
  // later word is still found.
  EXPECT_EQ(takeWords(typed, isJobs), (std::vector<std::string>{"--jobs=4", "--jobs=x"}));
  EXPECT_EQ(typed, "C:\\MODS -E");
}

}  // namespace
}  // namespace klangix
