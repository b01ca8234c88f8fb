/*
 * Runs the file system calls against real temporary directories on a POSIX host, using DOS paths
 * and 8.3 names. Each test sets up host files through TempDir and has the directory views
 * forgotten, so that the next lookup reads the disk afresh. It then compares names, bytes, modes
 * or failure numbers. A test that changes files behind an existing view does so on purpose, to see
 * how stale names are handled.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "platform/failure.h"
#include "platform/file_system.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::TempDir;

// Collects a whole search by calling findFirst once and findNext until it gives nothing. The set
// drops order and repeats, so the tests compare only which names were delivered.
std::set<std::string> search(const std::string& pattern) {
  forgetDirectoryViews();
  std::set<std::string> names;
  for (auto name = findFirst(pattern); name; name = findNext()) names.insert(*name);
  return names;
}

// Turns a thrown Failure into its number, with 0 for an operation that went through. An exception
// of another type passes on and fails the test.
int failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Failure& failure) {
    return failure.failureNumber;
  }
  return 0;
}

TEST(FindFirst, DeliversOnlyPlainFilesUnderTheirEightDotThreeNames) {
  TempDir dir;
  dir.write("SONG.MOD", "x");
  dir.write("lower.xm", "x");
  dir.write("Long Name.s3m", "x");
  // The literal is split after \x9f because a hex escape takes every hex digit that follows, and
  // the e of the name would be one.
  dir.write("Gr\xc3\xb6\xc3\x9f" "e.mod", "x");
  dir.write("new\nline.mod", "x");
  dir.write(".dot.mod", "x");
  dir.write("ro.mod", "x");
  chmod(dir.file("ro.mod").c_str(), 0444);
  dir.write("sub/inner.mod", "x");
  mkfifo(dir.file("pipe.mod").c_str(), 0644);
  symlink("SONG.MOD", dir.file("link.mod").c_str());
  symlink("nowhere", dir.file("dead.mod").c_str());
  symlink("sub", dir.file("linkdir").c_str());

  // The two high bytes are the umlaut, raised to upper case, and the sharp s in code page 437.
  // Names that do not fit 8.3 get six characters and ~1: "Long Name" loses its space and becomes
  // LONGNA~1, and the newline turns into an underscore. A link to a plain file counts as a file.
  // The dot file, the fifo, the dead link, the directory and the link to it are left out.
  std::set<std::string> expected = {"SONG.MOD", "LOWER.XM", "LONGNA~1.S3M", "GR\x99\xE1" "E.MOD",
                                    "NEW_LI~1.MOD", "RO.MOD", "LINK.MOD"};
  EXPECT_EQ(search(dir.dosPath() + "*.*"), expected);
  EXPECT_EQ(search(dir.dosPath() + "*.XM"), std::set<std::string>{"LOWER.XM"});
  EXPECT_EQ(search(dir.dosPath() + "SUB\\*.*"), std::set<std::string>{"INNER.MOD"});
}

TEST(FindFirst, LooksUpPathsCaseBlindWithEitherSeparatorAndTheHostDrive) {
  TempDir dir;
  dir.write("Musik/My Songs/a.mod", "x");
  std::string base = dir.dosPath();
  // Directories are found by long name or by alias: "My Songs" without its space is cut to MYSONG
  // and gets ~1. The last pattern also has a doubled separator and a mask without wildcards.
  for (std::string pattern : {base + "MUSIK\\MY SONGS\\*.*", base + "musik/my songs/*.*",
                              "C:" + base + "Musik\\MYSONG~1\\*.MOD", "c:" + base + "MUSIK\\\\MY SONGS\\A.MOD"}) {
    EXPECT_EQ(search(pattern), std::set<std::string>{"A.MOD"}) << pattern;
  }
  // Each pattern misses for its own reason: another drive, a missing directory, a wildcard in the
  // directory part, a mask with two dots, and a file used as a directory. All give an empty
  // search, not a Failure.
  for (std::string pattern : {"D:" + base + "MUSIK\\MY SONGS\\*.*", base + "NOPE\\*.*",
                              base + "MUSIK\\*\\*.*", base + "MUSIK\\MY SONGS\\*.*.*",
                              base + "MUSIK\\MY SONGS\\A.MOD\\*.*"}) {
    EXPECT_EQ(search(pattern), std::set<std::string>{}) << pattern;
  }
}

TEST(OpenForReading, ReadsAtPositionsAndGivesNothingPastTheEnd) {
  TempDir dir;
  dir.write("A.MOD", "0123456789");
  forgetDirectoryViews();
  std::optional<FileHandle> file = openForReading(dir.dosPath() + "a.mod", 1);
  ASSERT_TRUE(file);
  // Ten bytes less position 8 leaves two, so asking for five gives "89". The position is then 10,
  // and the next read is empty.
  setPosition(*file, 8);
  EXPECT_EQ(readBytes(*file, 5, 1), "89");
  EXPECT_EQ(readBytes(*file, 5, 1), "");
  setPosition(*file, 1u << 30);
  EXPECT_EQ(readBytes(*file, 5, 1), "");
  EXPECT_EQ(readByteAt(*file, 3, 1), '3');
  // Offset 10 is the first one past the end. The result is the byte value 0, not the digit '0'.
  EXPECT_EQ(readByteAt(*file, 10, 1), 0);
  closeFile(*file, 1);
}

TEST(OpenForReading, PassesOverANameThatVanishedOrTurnedIntoAFifo) {
  TempDir dir;
  dir.write("GONE.MOD", "x");
  dir.write("PIPE.MOD", "x");
  dir.write("DIR.MOD", "x");
  std::string base = dir.dosPath();
  forgetDirectoryViews();
  // The views are not forgotten after this, so the opens below start from names whose files have
  // since changed.
  ASSERT_TRUE(findFirst(base + "*.*"));  // the view now holds all three
  unlink(dir.file("GONE.MOD").c_str());
  unlink(dir.file("PIPE.MOD").c_str());
  mkfifo(dir.file("PIPE.MOD").c_str(), 0644);
  unlink(dir.file("DIR.MOD").c_str());
  mkdir(dir.file("DIR.MOD").c_str(), 0755);
  EXPECT_FALSE(openForReading(base + "GONE.MOD", 1));
  EXPECT_FALSE(dir.exists("GONE.MOD"));  // nothing created in its place
  EXPECT_FALSE(openForReading(base + "PIPE.MOD", 1));  // returns at once, no reader needed
  EXPECT_FALSE(openForReading(base + "DIR.MOD", 1));
}

TEST(CreateForWriting, CutsAnExistingListOfAnyCaseAndCreatesANewOneInUpperCase) {
  TempDir dir;
  dir.write("files.bbs", "old contents");
  forgetDirectoryViews();
  FileHandle file = createForWriting(dir.dosPath() + "FILES.BBS", 1);
  writeBytes(file, "new", 1);
  closeFile(file, 1);
  // The lower-case file is reused, and only "new" is left of its twelve old bytes, so it was cut
  // and not just overwritten at the front.
  EXPECT_EQ(dir.read("files.bbs"), "new");
  EXPECT_FALSE(dir.exists("FILES.BBS"));

  TempDir fresh;
  // A fixed umask makes the expected mode independent of the caller's: 022 takes write permission
  // from group and others. It belongs to the whole process, so it is put back.
  mode_t old = umask(022);
  forgetDirectoryViews();
  FileHandle created = createForWriting(fresh.dosPath() + "FILES.BBS", 1);
  closeAllFiles();
  umask(old);
  struct stat info;
  ASSERT_EQ(stat(fresh.file("FILES.BBS").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  (void)created;
}

TEST(CreateForWriting, RefusesALinkOrDirectoryInThePlaceOfTheList) {
  TempDir dir;
  dir.write("other.txt", "keep me");
  // Writing a file below it makes FILES.BBS itself a directory.
  dir.write("sub/FILES.BBS/x", "");
  symlink("other.txt", dir.file("FILES.BBS").c_str());
  forgetDirectoryViews();
  EXPECT_EQ(failureOf([&] { createForWriting(dir.dosPath() + "FILES.BBS", 1); }), 75);
  EXPECT_EQ(failureOf([&] { setAttributes(dir.dosPath() + "FILES.BBS", 0, 1); }), 75);
  // The refusal has to come before the link is followed, or the target would have been cut.
  EXPECT_EQ(dir.read("other.txt"), "keep me");
  EXPECT_EQ(failureOf([&] { createForWriting(dir.dosPath() + "SUB\\FILES.BBS", 1); }), 75);
  closeAllFiles();
}

TEST(FileSystemFailures, CarryTheNumberOfTheirCondition) {
  TempDir dir;
  std::string base = dir.dosPath();
  forgetDirectoryViews();
  // A missing directory gives 76 and a missing file in an existing directory gives 53. Opening a
  // missing file for reading is no failure at all, only an empty result.
  EXPECT_EQ(failureOf([&] { createForWriting(base + "MISSING\\FILES.BBS", 1); }), 76);
  EXPECT_EQ(failureOf([&] { openForReading(base + "MISSING\\A.MOD", 1); }), 76);
  EXPECT_EQ(failureOf([&] { setAttributes(base + "FILES.BBS", 0, 1); }), 53);
  EXPECT_EQ(failureOf([&] { deleteFile(base + "FILES.BBS", 1); }), 53);
  EXPECT_EQ(failureOf([&] { createForWriting("D:\\FILES.BBS", 1); }), 68);
  EXPECT_EQ(failureOf([&] { openForReading("E:A.MOD", 1); }), 68);
  try {
    createForWriting(base + "MISSING\\FILES.BBS", 41);
    ADD_FAILURE() << "no failure for a missing directory";
  } catch (const Failure& failure) {
    // The location argument comes back unchanged in the Failure.
    EXPECT_EQ(failure.location, 41);
  }
}

TEST(FileSystemFailures, AFileTheUserMayNotReadIsAccessDenied) {
  TempDir dir;
  // The unprivileged child must be able to enter the directory, so that only the file's own mode
  // 0600 can refuse it.
  chmod(dir.path().c_str(), 0755);
  dir.write("SECRET.MOD", "x");
  chmod(dir.file("SECRET.MOD").c_str(), 0600);
  std::string path = dir.dosPath() + "SECRET.MOD";
  // Root may read anything, so the attempt runs as an unprivileged user.
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, because after setuid the process may no longer change it. Status 100
    // tells the parent that the switch failed, which leads to a skip.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    forgetDirectoryViews();
    int number = failureOf([&] { openForReading(path, 1); });
    // The failure number travels as the exit status, which holds 0 to 255. _exit skips
    // destructors, so the child does not run TempDir's cleanup on a directory the parent still
    // uses.
    _exit(number);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot drop privileges to uid 65534 here";
  EXPECT_EQ(WEXITSTATUS(status), 75);
}

TEST(SetAttributes, GivesTheOwnerWritePermissionAndDeleteRemovesTheFile) {
  TempDir dir;
  dir.write("files.bbs", "x");
  chmod(dir.file("files.bbs").c_str(), 0444);
  std::string path = dir.dosPath() + "FILES.BBS";
  forgetDirectoryViews();
  setAttributes(path, 0, 1);
  struct stat info;
  ASSERT_EQ(stat(dir.file("files.bbs").c_str(), &info), 0);
  // From 0444 only the owner's write bit is added, giving 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  deleteFile(path, 1);
  EXPECT_FALSE(dir.exists("files.bbs"));
  // No views are forgotten in between, so deleteFile itself must make the name vanish from later
  // searches.
  EXPECT_FALSE(findFirst(path));
}

}  // namespace
}  // namespace klangix
