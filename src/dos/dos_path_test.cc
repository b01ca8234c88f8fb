/*
 * Compares each field of splitDosPath's result with a table, then checks isHostDrive for a host
 * drive and a foreign one.
 */
#include "dos/dos_path.h"

#include <gtest/gtest.h>

namespace klangix {
namespace {

// A drive alone does not make a path start at the root: "c:MUSIK/SUB\A.MOD" keeps fromRoot false.
// ".." is kept as an ordinary directory, so whoever uses the result has to resolve it.
TEST(SplitDosPath, SeparatesDriveDirectoriesAndLastPart) {
  const struct {
    const char* path;
    char drive;
    bool fromRoot;
    std::vector<std::string> directories;
    const char* last;
  } cases[] = {
      {"C:\\MUSIK\\*.*", 'C', true, {"MUSIK"}, "*.*"},
      {"c:MUSIK/SUB\\A.MOD", 'C', false, {"MUSIK", "SUB"}, "A.MOD"},
      {"E:*.XM", 'E', false, {}, "*.XM"},
      {"*.S3M", 0, false, {}, "*.S3M"},
      {"\\srv\\\\bbs\\", 0, true, {"srv", "bbs"}, ""},
      {"/", 0, true, {}, ""},
      {"C:", 'C', false, {}, ""},
      {"..\\A", 0, false, {".."}, "A"},
      {"", 0, false, {}, ""},
  };
  for (const auto& c : cases) {
    DosPath path = splitDosPath(c.path);
    EXPECT_EQ(path.drive, c.drive) << c.path;
    EXPECT_EQ(path.fromRoot, c.fromRoot) << c.path;
    EXPECT_EQ(path.directories, c.directories) << c.path;
    EXPECT_EQ(path.last, c.last) << c.path;
  }
  EXPECT_TRUE(isHostDrive(splitDosPath("c:\\")));
  EXPECT_FALSE(isHostDrive(splitDosPath("A:\\")));
}

}  // namespace
}  // namespace klangix
