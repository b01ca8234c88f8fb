#include "app/command_line.h"

#include <gtest/gtest.h>

namespace klangix {
namespace {

TEST(ParseCommandLine, ReadsDirectoryMaskAndSwitchesByTextMatching) {
  const struct {
    const char* tail;
    const char* directory;
    const char* mask;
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
    ASSERT_FALSE(parsed.helpRequested) << c.tail;
    const RunSettings& s = parsed.settings;
    EXPECT_EQ(s.targetDirectory, c.directory) << c.tail;
    EXPECT_EQ(s.fileMask, c.mask) << c.tail;
    EXPECT_EQ(s.sortByExtension, c.e) << c.tail;
    EXPECT_EQ(s.omitChannels, c.k) << c.tail;
    EXPECT_EQ(s.avoidUmlauts, c.u) << c.tail;
    EXPECT_EQ(s.channelSuffix, c.u ? texts::kChannelSuffixWithoutUmlauts : texts::kChannelSuffix) << c.tail;
  }
}

TEST(ParseCommandLine, AsksForHelpOnEmptyTailsAndHelpTokens) {
  for (const char* tail : {"", "   ", "-?", "/?", "C:\\MUSIK -?", "C:\\MUSIK/?", "*.MOD -E /?",
                           "--help"}) {
    EXPECT_TRUE(parseCommandLine(tail).helpRequested) << "[" << tail << "]";
  }
  EXPECT_FALSE(parseCommandLine("C:\\MUSIK-?").helpRequested);
  EXPECT_TRUE(parseCommandLine("--version").versionRequested);
  EXPECT_FALSE(parseCommandLine("--VERSION").versionRequested);
}

TEST(ParseCommandLine, AlwaysYieldsCompleteSettings) {
  std::string noise;
  for (int i = 0; i < 10240; ++i) noise += static_cast<char>((i * 37 + 11) % 256);
  for (std::string tail : {noise, std::string(10000, '/'), std::string(5000, '.'),
                           std::string("\0\0\0", 3), std::string("\xff\xfe -u")}) {
    ParsedCommandLine parsed = parseCommandLine(tail);
    if (parsed.helpRequested) continue;
    const std::string& directory = parsed.settings.targetDirectory;
    EXPECT_FALSE(parsed.settings.fileMask.empty());
    EXPECT_TRUE(directory.empty() || directory.back() == '\\' || directory.back() == ':');
  }
}

}  // namespace
}  // namespace klangix
