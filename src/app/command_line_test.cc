/*
 * Checks the reading of the command line in its stages: the text matching on the DOS tail, the
 * refusal of single words, the splitting of a typed line, and the joined reading that takes the
 * long options into the settings and hands the rest to a callback. Most tests are tables run
 * through one loop, with the input printed when a row fails. No program is started and no
 * directory is looked at, because the callback that forms the tail is replaced by a plain one.
 * Expected refusals are built from the shared texts, so the tests fix which word is refused and
 * how it is shown.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/texts.h"
#include "dos/command_tail.h"

namespace klangix {
namespace {

// A switch is cut out with its leading blank or slash and the rest closes up: "C:\MY -EDIT" loses
// " -E" and becomes "C:\MYDIT\". What a cut joins is not searched again, so "A  -E-E" keeps the "
// -E" that forms. A dash without a blank before it is plain text, as in "C:\MUSIK-E". The dot rule
// looks at the whole tail: "C:\MUSIC.OLD\SUB" takes SUB as the mask, while "C:\MUSIK\*" has no dot
// and stays a directory.
TEST(ParseCommandLine, ReadsDirectoryMaskAndSwitchesByTextMatching) {
  const struct {
    const char* tail;
    // Expected in upper case and closed with a backslash, unless it is empty or ends in a colon:
    // "E:" stays as it is, "X" becomes "X\".
    const char* directory;
    const char* mask;
    // Expected sorting by extension, omitted channels and avoided umlauts, in this order.
    bool e, k, u;
  } cases[] = {
      {"c:\\musik", "C:\\MUSIK\\", "*.*", false, false, false},
      {"C:\\MUSIK\\", "C:\\MUSIK\\", "*.*", false, false, false},
      {"e:*.xm -k -u", "E:", "*.XM", false, true, true},
      {"C:\\MUSIK\\*.MOD /E", "C:\\MUSIK\\", "*.MOD", true, false, false},
      {"*.S3M", "", "*.S3M", false, false, false},
      {"-E", "", "*.*", true, false, false},
      {"/e/k", "", "*.*", true, true, false},
      {"C:", "C:", "*.*", false, false, false},
      {"\\MODS", "\\MODS\\", "*.*", false, false, false},
      {"C:\\MUSIK\\SONG.MOD", "C:\\MUSIK\\", "SONG.MOD", false, false, false},
      {"C:\\MUSIC.OLD", "C:\\", "MUSIC.OLD", false, false, false},
      {"C:\\MUSIC.OLD\\", "C:\\MUSIC.OLD\\", "*.*", false, false, false},
      {"C:\\MUSIC.OLD\\SUB", "C:\\MUSIC.OLD\\", "SUB", false, false, false},
      {"C:\\MUSIK\\*", "C:\\MUSIK\\*\\", "*.*", false, false, false},
      {"C:\\MY -EDIT", "C:\\MYDIT\\", "*.*", true, false, false},
      {"A:/EXTRA", "A:XTRA\\", "*.*", true, false, false},
      {"C:\\MODS -EKU", "C:\\MODSKU\\", "*.*", true, false, false},
      {"C:\\MUSIK-E", "C:\\MUSIK-E\\", "*.*", false, false, false},
      {"A  -E-E", "A -E\\", "*.*", true, false, false},
      {"-K -K /K", "", "*.*", false, true, false},
      {"?", "?\\", "*.*", false, false, false},
      {"X", "X\\", "*.*", false, false, false},
      {"\tC:\\X", "\tC:\\X\\", "*.*", false, false, false},
      {"c:\\m\x81sik", "C:\\M\x9ASIK\\", "*.*", false, false, false},
      {"SONG.MOD", "", "SONG.MOD", false, false, false},
      {"C:\\MUSIK\\ ", "C:\\MUSIK\\", "*.*", false, false, false},
  };
  for (const auto& c : cases) {
    ParsedCommandLine parsed = parseCommandLine(c.tail);
    // Ends the test at once, since the settings mean nothing when help is asked for.
    ASSERT_FALSE(parsed.helpRequested) << c.tail;
    const RunSettings& s = parsed.settings;
    EXPECT_EQ(s.targetDirectory, c.directory) << c.tail;
    EXPECT_EQ(s.fileMask, c.mask) << c.tail;
    EXPECT_EQ(s.sortByExtension, c.e) << c.tail;
    EXPECT_EQ(s.omitChannels, c.k) << c.tail;
    EXPECT_EQ(s.avoidUmlauts, c.u) << c.tail;
    // The suffix has no column of its own because it must follow the third switch.
    EXPECT_EQ(s.channelSuffix, c.u ? texts::kChannelSuffixWithoutUmlauts : texts::kChannelSuffix) << c.tail;
  }
}

// A help token counts beside a path or other switches, but "-?" needs a blank before it or the
// start of the tail, while "/?" may touch the path. An empty or blank tail asks for help too.
TEST(ParseCommandLine, AsksForHelpOnEmptyTailsAndHelpTokens) {
  for (const char* tail : {"", "   ", "-?", "/?", "C:\\MUSIK -?", "C:\\MUSIK/?", "*.MOD -E /?",
                           "--help"}) {
    EXPECT_TRUE(parseCommandLine(tail).helpRequested) << "[" << tail << "]";
  }
  EXPECT_FALSE(parseCommandLine("C:\\MUSIK-?").helpRequested);
  EXPECT_TRUE(parseCommandLine("--version").versionRequested);
  // The version word is matched as typed; the upper-casing of the tail does not make the two
  // spellings equal.
  EXPECT_FALSE(parseCommandLine("--VERSION").versionRequested);
}

TEST(ParseCommandLine, AlwaysYieldsCompleteSettings) {
  std::string noise;
  // Fixed noise that holds every byte value: 37 is odd, so 256 steps in a row give 256 different
  // bytes, starting 11, 48, 85. The 10240 steps go through them 40 times.
  for (int i = 0; i < 10240; ++i) noise += static_cast<char>((i * 37 + 11) % 256);
  // The zero bytes need the explicit length; without it the string would end at the first of them
  // and be empty.
  for (std::string tail : {noise, std::string(10000, '/'), std::string(5000, '.'),
                           std::string("\0\0\0", 3), std::string("\xff\xfe -u")}) {
    ParsedCommandLine parsed = parseCommandLine(tail);
    if (parsed.helpRequested) continue;
    const std::string& directory = parsed.settings.targetDirectory;
    EXPECT_FALSE(parsed.settings.fileMask.empty());
    // A file name can then be put straight behind the directory, whatever the tail was.
    EXPECT_TRUE(directory.empty() || directory.back() == '\\' || directory.back() == ':');
  }
}


// Takes the word as the message must show it. Cases with control bytes pass the escaped spelling
// written out, so the escaping is checked against fixed text and not worked out a second time.
std::string unknown(const std::string& word) {
  return std::string(texts::kUnknownOption) + word + std::string(texts::kUnknownOptionEnd);
}

// Brackets make an empty word visible: "--help" beside one prints as [--help][].
std::string shown(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += "[" + word + "]";
  return text;
}

// Only the first two characters make a word a long option, so "./--bogus" and "C:\--jobs=4" pass
// as path text. Repeated options are accepted, and "-?" may stand beside other words although -h
// may not.
TEST(CommandLineRefusal, TakesTheLongOptionsAndEveryPathText) {
  const std::vector<std::string> cases[] = {
      {},
      {"--help"},
      {"-h"},
      {"--version"},
      {"--more-formats"},
      {"--jobs=1"},
      {"--host-names", "--utf8", "./"},
      {"./", "--more-formats", "-E", "--more-formats"},
      {"--tree"},
      {"--tree", "./", "--tree", "-K"},
      {"--jobs=4", "x", "--jobs=256"},
      {"./--bogus"},
      {"C:\\--jobs=4"},
      {" --bogus"},  // a blank in front: path text
      {"-bogus", "-"},
      {"-E", "-K", "-U"},
      {"-?"},
      {"x", "-?"},
      {"-H", "x"},  // only -h asks for help; -H is the directory it always was
      {"x", "x-h", "-hx"},
  };
  for (const std::vector<std::string>& words : cases) {
    EXPECT_EQ(commandLineRefusal(words), std::nullopt) << shown(words);
  }
}

// Names must match whole and in their own case: "--trees", "--Tree" and "--tree=1" are all
// unknown. "--jobs" and "--jobs=" get the message about the number, but "--jobs4" is another name
// and so unknown. An empty word still counts as a word beside --help. In the escapes, 0x1F is
// replaced while the blank after it stays, and a typed backslash is not doubled.
TEST(CommandLineRefusal, TheFirstRefusedWordDecides) {
  const std::string jobs(texts::kJobsRefused);
  const struct {
    std::vector<std::string> words;
    std::string refusal;
  } cases[] = {
      {{"--more-format"}, unknown("--more-format")},
      {{"--host-names=yes"}, unknown("--host-names=yes")},
      {{"--UTF8", "."}, unknown("--UTF8")},
      {{"--utf-8"}, unknown("--utf-8")},
      {{".", "--more-format"}, unknown("--more-format")},
      {{"--job=4", "."}, unknown("--job=4")},
      {{"--jobs4"}, unknown("--jobs4")},
      {{"--more-formats=yes"}, unknown("--more-formats=yes")},
      {{"--Tree"}, unknown("--Tree")},
      {{"--tree=1"}, unknown("--tree=1")},
      {{"--trees", "--tree"}, unknown("--trees")},
      {{"--tree", "--help"}, unknown("--help")},
      {{"--help=x"}, unknown("--help=x")},
      {{"--HELP"}, unknown("--HELP")},
      {{"--Version"}, unknown("--Version")},
      {{"--bogus", "--more-formats"}, unknown("--bogus")},
      {{"--"}, unknown("--")},
      {{"x", "--"}, unknown("--")},
      {{"---"}, unknown("---")},
      {{"--help-me/", ".."}, unknown("--help-me/")},
      {{"--a b"}, unknown("--a b")},
      // --help, --version and -h only alone, whatever stands beside them.
      {{"--help", "x"}, unknown("--help")},
      {{"x", "--help"}, unknown("--help")},
      {{"-h", "x"}, unknown("-h")},
      {{"x", "-h"}, unknown("-h")},
      {{"--version", "-E"}, unknown("--version")},
      {{"--help", "--version"}, unknown("--help")},
      {{"--more-formats", "--help"}, unknown("--help")},
      {{"--help", "--jobs=4"}, unknown("--help")},
      {{"--help", ""}, unknown("--help")},
      {{"--help", "--help"}, unknown("--help")},
      // A --jobs value and an unknown word: whichever comes first.
      {{"--jobs=0"}, jobs},
      {{"--jobs"}, jobs},
      {{"--jobs="}, jobs},
      {{"--jobs=0", "--bogus"}, jobs},
      {{"--bogus", "--jobs=0"}, unknown("--bogus")},
      {{"x", "--jobs=257", "--help"}, jobs},
      {{"--help", "--jobs=0"}, unknown("--help")},
      {{"--jobs=4", "--bogus"}, unknown("--bogus")},
      // Control bytes would act on the terminal; other bytes are shown as typed.
      {{"--a\x1b[2J"}, unknown("--a\\x1B[2J")},
      {{"--\t\n\x7f\x01\x1f "}, unknown("--\\x09\\x0A\\x7F\\x01\\x1F ")},
      {{"--gr\xc3\xb6\xc3\x9f\xff"}, unknown("--gr\xc3\xb6\xc3\x9f\xff")},
      {{"--C:\\x41"}, unknown("--C:\\x41")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandLineRefusal(c.words), c.refusal) << shown(c.words);
  }
}

// The help lists what the program takes; what it lists must not be refused.
TEST(CommandLineRefusal, EveryLongOptionTheHelpListsIsKnown) {
  for (std::string_view line : texts::kLongOptionsHelp) {
    std::string_view option = line.substr(line.find_first_not_of(' '));
    // Without a blank `find` gives npos and the whole rest is the option, so a line that has no
    // description works too.
    option = option.substr(0, option.find(' '));
    ASSERT_TRUE(option.starts_with("--")) << line;
    std::string name(option.substr(0, option.find('=')));
    // The name is shorter than the option only when a "=" was cut off. Such an option is tried
    // with "=1", the lowest number --jobs takes; the others must stand without a value.
    std::string value = name.size() < option.size() ? "=1" : "";
    EXPECT_EQ(commandLineRefusal({name + value}), std::nullopt) << line;
    // One letter more must make the name unknown, as in "--treex" or "--jobsx=1". This shows that
    // names are not matched by their beginning.
    EXPECT_EQ(commandLineRefusal({name + "x" + value}), unknown(name + "x" + value)) << line;
  }
}

// On Windows the words of the typed line are handed over: a quoted word is
// path text, even when it starts like an option.
TEST(CommandLineRefusal, TypedWordsAreSplitAtBlanksOutsideQuotes) {
  // The quotes stay in the words, and a quote that opens inside a word still keeps its blanks
  // together: d"e f" is one word. The refusal needs them, because "--bogus" in quotes starts with
  // the quote and not with a dash.
  EXPECT_EQ(typedWords("  a \"b c\"  d\"e f\" "),
            (std::vector<std::string>{"a", "\"b c\"", "d\"e f\""}));
  // Blanks alone give no word at all, not one empty word, which would count as standing beside
  // --help.
  EXPECT_EQ(typedWords("   "), std::vector<std::string>{});
  const struct {
    const char* typed;
    // Empty where the line is accepted.
    std::optional<std::string> refusal;
  } cases[] = {
      {"--bogus", unknown("--bogus")},
      {"\"--bogus\"", std::nullopt},
      {"\"C:\\My Mods\" --more-format", unknown("--more-format")},
      {"\"C:\\My --bogus\" -E", std::nullopt},
      {"--x\"a b\" -E", unknown("--x\"a b\"")},
      {"  --help  ", std::nullopt},
      {"C:\\MODS  --help", unknown("--help")},
      {"--jobs=0 --bogus", std::string(texts::kJobsRefused)},
      {"--more-formats C:\\ -E --jobs=8", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandLineRefusal(typedWords(c.typed)), c.refusal) << c.typed;
  }
}


// The tail as the host would form it, here simply the words joined.
std::string joined(const HostCommandLine& left) {
  // A typed line goes through unchanged with its quotes; only separate arguments are joined, with
  // one blank between them.
  if (left.typedLine) return *left.typedLine;
  std::string tail;
  for (const std::string& argument : left.arguments) tail += (tail.empty() ? "" : " ") + argument;
  return tail;
}

// The line "C:\MODS --jobs=4 -E --more-formats" leaves "C:\MODS -E" for the tail, with one blank
// where the option stood, and sets 4 jobs and more formats. An option inside quotes or behind a
// path stays in the tail and sets nothing. Of two --jobs values the last one counts.
TEST(ReadCommandLine, TakesTheLongOptionsIntoTheSettingsAndLeavesTheRestToTheTail) {
  const struct {
    // Filled in one of two ways: the separate arguments, or the line as typed with the arguments
    // left empty.
    HostCommandLine typed;
    std::string tail;
    bool moreFormats;
    int jobs;
    // These three default to false so that rows without such an option can leave them out.
    bool hostNames = false;
    bool utf8 = false;
    bool tree = false;
  } cases[] = {
      {{{"mods/", "-e"}, std::nullopt}, "mods/ -e", false, kDefaultJobs},
      {{{"--more-formats", "mods/", "--jobs=4", "-k"}, std::nullopt}, "mods/ -k", true, 4},
      {{{"--jobs=1", "--jobs=256"}, std::nullopt}, "", false, 256},
      {{{}, "C:\\MODS --jobs=4 -E --more-formats"}, "C:\\MODS -E", true, 4},
      {{{}, "\"C:\\x --more-formats\" -E"}, "\"C:\\x --more-formats\" -E", false, kDefaultJobs},
      {{{"--host-names", "mods/", "--utf8"}, std::nullopt}, "mods/", false, kDefaultJobs, true, true},
      {{{"--utf8", "-e"}, std::nullopt}, "-e", false, kDefaultJobs, false, true},
      {{{}, "C:\\MODS --host-names -E"}, "C:\\MODS -E", false, kDefaultJobs, true, false},
      {{{"--tree", "mods/", "-e"}, std::nullopt}, "mods/ -e", false, kDefaultJobs, false, false, true},
      {{{"mods/", "--tree", "--tree"}, std::nullopt}, "mods/", false, kDefaultJobs, false, false, true},
      {{{"mods/--tree"}, std::nullopt}, "mods/--tree", false, kDefaultJobs, false, false, false},
      {{{}, "C:\\MODS --tree -E"}, "C:\\MODS -E", false, kDefaultJobs, false, false, true},
      {{{}, "\"C:\\x --tree\" -E"}, "\"C:\\x --tree\" -E", false, kDefaultJobs, false, false, false},
  };
  for (const auto& c : cases) {
    std::string tail;
    // Keeps what was handed over, so that the comparison below sees exactly what remained once the
    // long options were taken out.
    ParsedCommandLine read = readCommandLine(c.typed, [&tail](const HostCommandLine& left) {
      tail = joined(left);
      return tail;
    });
    EXPECT_FALSE(read.refusal) << c.tail;
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(read.settings.moreFormats, c.moreFormats) << c.tail;
    EXPECT_EQ(read.settings.jobs, c.jobs) << c.tail;
    EXPECT_EQ(read.settings.hostNames, c.hostNames) << c.tail;
    EXPECT_EQ(read.settings.utf8, c.utf8) << c.tail;
    EXPECT_EQ(read.settings.tree, c.tree) << c.tail;
  }
}

// Each row of the long options sets its own setting, and only that, beside
// what the tail sets.
TEST(ReadCommandLine, EachFlagOptionSetsItsSettingAndNoOther) {
  const struct {
    std::string word;
    // A pointer to the member lets every row be checked against the settings of all the others.
    bool RunSettings::*flag;
  } rows[] = {
      {"--more-formats", &RunSettings::moreFormats}, {"--host-names", &RunSettings::hostNames},
      {"--utf8", &RunSettings::utf8},                {"--tree", &RunSettings::tree},
      {"--merge", &RunSettings::merge},              {"--packed", &RunSettings::packed},
      {"--stdout", &RunSettings::toStandardOutput},  {"--quiet", &RunSettings::quiet},
      {"--yes", &RunSettings::yes},
  };
  for (const auto& row : rows) {
    ParsedCommandLine read = readCommandLine({{row.word, "mods/", "-k"}, std::nullopt}, joined);
    ASSERT_FALSE(read.refusal) << row.word;
    // The addresses are equal only for the row's own option, so exactly one of the nine flags must
    // be true in each round.
    for (const auto& other : rows) EXPECT_EQ(read.settings.*other.flag, &other == &row) << row.word << " " << other.word;
    EXPECT_TRUE(read.settings.omitChannels) << row.word;
    EXPECT_EQ(read.settings.targetDirectory, "MODS/\\") << row.word;
    EXPECT_EQ(read.settings.jobs, kDefaultJobs) << row.word;
  }
}

// A walk names its directories as they were typed: the tail's directory
// part, cut where the upper-cased reading cuts it.
TEST(ParseCommandLine, KeepsTheDirectoryAsTyped) {
  // Unlike the target directory, this one keeps its case and gets no backslash added: "C:\My
  // -Edit" loses " -E" and is left as "C:\Mydit". Blanks at both ends are dropped. The literal
  // with \xE1 is split because the "e" after it would be read as one more hex digit.
  const struct {
    const char* tail;
    const char* typed;
  } cases[] = {
      {"c:\\musik", "c:\\musik"},
      {"c:\\Musik\\ -k", "c:\\Musik\\"},
      {"mods\\*.xm -e", "mods\\"},
      {"C:\\My -Edit", "C:\\Mydit"},
      {"-E", ""},
      {"*.S3M", ""},
      {"  Gr\x94\xE1" "e  ", "Gr\x94\xE1" "e"},
      {"A:/Extra", "A:xtra"},
  };
  for (const auto& c : cases) {
    ParsedCommandLine parsed = parseCommandLine(c.tail);
    EXPECT_EQ(parsed.settings.typedDirectory, c.typed) << c.tail;
  }
}

// The limits are tried from both sides: 1 and 256 pass, 0 and 257 do not. A leading zero, a sign
// or a trailing letter is refused, and so is a number too large for an int, which must not wrap
// into the range.
TEST(ReadCommandLine, TakesOneToTwoHundredFiftySixJobsInPlainDigitsAndLooksAtNothingElse) {
  const struct {
    const char* argument;
    // Empty where the argument must be refused.
    std::optional<int> jobs;
  } cases[] = {
      {"--jobs=1", 1},     {"--jobs=16", 16},   {"--jobs=256", 256}, {"--jobs=257", std::nullopt},
      {"--jobs=0", std::nullopt}, {"--jobs=016", std::nullopt}, {"--jobs=+4", std::nullopt},
      {"--jobs=-4", std::nullopt}, {"--jobs=", std::nullopt}, {"--jobs", std::nullopt},
      {"--jobs=4x", std::nullopt}, {"--jobs=99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    bool looked = false;
    // The callback records that it was called and returns a fixed tail, so the accepted rows read
    // a normal directory.
    ParsedCommandLine read = readCommandLine({{"mods/", c.argument}, std::nullopt}, [&looked](const HostCommandLine&) {
      looked = true;
      return std::string("mods/");
    });
    // Tests whether a number is expected, not what its value is.
    if (c.jobs) {
      EXPECT_FALSE(read.refusal) << c.argument;
      EXPECT_EQ(read.settings.jobs, *c.jobs) << c.argument;
    } else {
      // Equal only if there is a refusal and its text matches, so an accepted argument fails here
      // as well.
      EXPECT_EQ(read.refusal, std::string(texts::kJobsRefused)) << c.argument;
      EXPECT_FALSE(looked) << "a refused command line looks at no directory: " << c.argument;
    }
  }
}

}  // namespace
}  // namespace klangix
