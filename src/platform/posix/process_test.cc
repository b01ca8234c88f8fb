/*
 * Runs a command line through hostCommandLine(), commandTailOf and readCommandLine() inside a
 * prepared directory, then checks the settings that come out. The working directory belongs to the
 * whole process, so readIn() changes it for one parse and goes back.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::TempDir;

// The command line as the shell hands it over, read in the directory the
// user is in.
ParsedCommandLine readIn(const std::string& directory, std::vector<std::string> arguments) {
  std::string before(4096, '\0');
  if (getcwd(before.data(), before.size()) == nullptr) return {};
  if (chdir(directory.c_str()) != 0) return {};
  // Called after each parse too, so nothing remembered about relative names in one directory
  // answers for another.
  forgetDirectoryViews();
  std::vector<char*> argv{const_cast<char*>("klangix")};
  // The pointers refer to the by-value parameter's strings, which outlive the parse.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  ParsedCommandLine parsed = readCommandLine(hostCommandLine(static_cast<int>(argv.size()), argv.data()), commandTailOf);
  forgetDirectoryViews();
  // c_str() ends at the null getcwd() wrote, although the string stays 4096 bytes long.
  EXPECT_EQ(chdir(before.c_str()), 0);
  return parsed;
}

TEST(ReadCommandTail, ADottedPathThatNamesADirectoryIsThatDirectory) {
  TempDir dir;
  dir.write("here/mods/A.MOD", "");
  dir.write("here/music.old/B.MOD", "");
  dir.write("here/x.y/C.MOD", "");
  dir.write("here/modules/dreams.xm", "");
  dir.write("here/sub/x", "");
  // "music.old" exists as a directory, so it becomes the target with mask "*.*"; "nothing.here"
  // does not, so it becomes the mask. In "music.old/K" the end is read as a switch and sets
  // omitChannels, while "/nosuch" remains a file name.
  const struct {
    const char* where;
    std::vector<std::string> arguments;
    std::string targetDirectory;
    std::string fileMask;
    bool omitChannels;
  } cases[] = {
      {"here", {"."}, ".\\", "*.*", false},
      {"here", {"./mods"}, ".\\MODS\\", "*.*", false},
      {"here/sub", {"../mods"}, "..\\MODS\\", "*.*", false},
      {"here", {"music.old"}, "MUSIC.OLD\\", "*.*", false},
      {"here", {"MUSIC.OLD"}, "MUSIC.OLD\\", "*.*", false},
      {"here", {"music.old/K"}, "MUSIC.OLD\\", "*.*", true},
      {"here", {"x.y/../mods"}, "X.Y\\..\\MODS\\", "*.*", false},
      {"here", {"c:music.old"}, "C:MUSIC.OLD\\", "*.*", false},
      // Read exactly as before: a file, nothing, a wildcard, a separator.
      {"here", {"modules/dreams.xm"}, "MODULES\\", "DREAMS.XM", false},
      {"here", {"music.old/nosuch"}, "MUSIC.OLD\\", "NOSUCH", false},
      {"here", {"nothing.here"}, "", "NOTHING.HERE", false},
      {"here", {"music.old/*.mod"}, "MUSIC.OLD\\", "*.MOD", false},
      {"here", {"mu?ic.old"}, "", "MU?IC.OLD", false},
      {"here", {"music.old/"}, "MUSIC.OLD\\", "*.*", false},
      {"here", {"mods"}, "MODS\\", "*.*", false},
  };
  for (const auto& c : cases) {
    ParsedCommandLine parsed = readIn(dir.file(c.where), c.arguments);
    EXPECT_FALSE(parsed.helpRequested) << c.arguments[0];
    EXPECT_EQ(parsed.settings.targetDirectory, c.targetDirectory) << c.arguments[0];
    EXPECT_EQ(parsed.settings.fileMask, c.fileMask) << c.arguments[0];
    EXPECT_EQ(parsed.settings.omitChannels, c.omitChannels) << c.arguments[0];
  }
  EXPECT_TRUE(readIn(dir.path(), {"-h"}).helpRequested);
  // Help is expected only when "-h" stands alone.
  EXPECT_FALSE(readIn(dir.path(), {"-h", "x"}).helpRequested);
}

}  // namespace
}  // namespace klangix
