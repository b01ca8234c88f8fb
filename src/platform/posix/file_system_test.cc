/*
 * Exercises directory search, module opening, listing replacement and directory locking against
 * real temporary directories. A test builds host files, addresses them through the DOS-style path
 * from dosPath(), and compares what the calls return or throw with what is left on disk. Directory
 * views, the running search, the listing in progress and the directory lock outlive a single call,
 * so forgetDirectoryViews() marks the points where a directory must be read afresh or a lock given
 * up. Failures arrive as Failure objects carrying a number and a Location. Cases that turn on
 * permissions run in a forked child without root's rights, or are skipped where the process cannot
 * arrange them.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "dos/dos_path.h"
#include "platform/file_system.h"
#include "platform/processor_time.h"
#include "platform/posix/directory_read.h"
#include "test_support/page_cache.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::TempDir;

// Starts from a fresh view, so files made since the last call are seen. findNext() takes no
// argument and goes on with the search findFirst() began, so no other search may start inside the
// loop. The set drops the order of delivery and would hide a name delivered twice.
std::set<std::string> search(const std::string& pattern, int threads = 1) {
  forgetDirectoryViews();
  std::set<std::string> names;
  for (auto name = findFirst(pattern, Location{1}, threads); name; name = findNext()) names.insert(name->name);
  return names;
}

// Gives 0 when nothing was thrown. An exception of another type is not caught here and fails the
// calling test.
int failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Failure& failure) {
    return failure.failureNumber;
  }
  return 0;
}

// The probe's way in: the directory part resolved, the name opened there.
std::optional<ModuleFile> openAt(std::string_view path, Location location) {
  // Everything before the cut names the directory, the rest is the name looked up in it. The
  // pointer from probeDirectory() is a temporary that lives to the end of the full expression, so
  // the directory outlasts the call that uses it. With kNoEntry no search index comes along and
  // the name alone decides.
  std::size_t cut = directoryPartLength(path);
  return openModule(*probeDirectory(path.substr(0, cut), location), path.substr(cut), kNoEntry, location);
}

// Runs `operation` as uid and gid 65534 in a child process and gives its
// exit status; -1 when privileges cannot be dropped here.
int asAnotherUser(const std::function<int()>& operation) {
  // A test assertion made in the child would not reach the parent, so the result travels as the
  // exit status. That keeps only eight bits, and 100 is reserved for the failed drop of
  // privileges.
  pid_t pid = fork();
  if (pid == 0) {
    // Groups go first, then the group id, then the user id: once the user id is no longer root's,
    // the process may not change the other two. _exit() ends the child without running destructors
    // for the objects it copied from the parent.
    if (geteuid() != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    // Views inherited from the parent were read with root's rights; the child has to read with its
    // own.
    forgetDirectoryViews();
    _exit(operation());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
  return WEXITSTATUS(status);
}

// Uses lstat(), so a link is described itself and not its target. A name that is not there leaves
// the zeroed struct.
struct stat statOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

TEST(FindFirst, DeliversOnlyPlainFilesUnderTheirEightDotThreeNames) {
  TempDir dir;
  dir.write("SONG.MOD", "x");
  dir.write("lower.xm", "x");
  dir.write("Long Name.s3m", "x");
  // The literal is split before the "e" because a hex escape swallows all hex digits that follow
  // it.
  dir.write("Gr\xc3\xb6\xc3\x9f" "e.mod", "x");
  dir.write("new\nline.mod", "x");
  dir.write(".dot.mod", "x");
  dir.write("ro.mod", "x");
  chmod(dir.file("ro.mod").c_str(), 0444);
  dir.write("sub/inner.mod", "x");
  // The FIFO, the dangling link and the link to a directory must stay out of the result; the link
  // to a plain file counts as a file.
  mkfifo(dir.file("pipe.mod").c_str(), 0644);
  symlink("SONG.MOD", dir.file("link.mod").c_str());
  symlink("nowhere", dir.file("dead.mod").c_str());
  symlink("sub", dir.file("linkdir").c_str());

  // "lower.xm" fits eight and three and is only put in upper case. "Long Name" loses its space and
  // is cut to six characters plus "~1". In "new\nline" the line break becomes an underscore, and
  // though NEW_LINE would fit in eight characters, the replaced character still brings the
  // numbered tail.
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
  // The third pattern reaches "My Songs" by its short name MYSONG~1, the others by the long name
  // with its space. A doubled backslash counts as one separator, and the drive letter is taken in
  // either case.
  for (std::string pattern : {base + "MUSIK\\MY SONGS\\*.*", base + "musik/my songs/*.*",
                              "C:" + base + "Musik\\MYSONG~1\\*.MOD", "c:" + base + "MUSIK\\\\MY SONGS\\A.MOD"}) {
    EXPECT_EQ(search(pattern), std::set<std::string>{"A.MOD"}) << pattern;
  }
  // A pattern with a second dot matches nothing here, which is an empty result and not a failure.
  EXPECT_EQ(search(base + "MUSIK\\MY SONGS\\*.*.*"), std::set<std::string>{});
}

TEST(FindFirst, TellsAMissingDirectoryFromAnEmptyOneAndFromOneItCannotRead) {
  TempDir dir;
  // User 65534 must be able to pass through this directory, or the child below would fail before
  // it reached "locked".
  chmod(dir.path().c_str(), 0755);
  dir.write("A.MOD", "x");
  dir.write("locked/B.MOD", "x");
  // Others get only the execute bit: they may pass through the directory but not list it.
  chmod(dir.file("locked").c_str(), 0311);
  std::string base = dir.dosPath();
  // Number 76 stands for a path that leads to no directory, 68 for a drive that is not there.
  // isAbsentDirectory() has to accept both.
  const struct {
    std::string pattern;
    int failureNumber;
  } missing[] = {
      {base + "NOPE\\*.*", 76},
      {base + "A.MOD\\*.*", 76},  // a file on the way
      {base + std::string(300, 'X') + "\\*.*", 76},  // longer than any host name
      {"D:" + base + "*.*", 68},
  };
  for (const auto& [pattern, failureNumber] : missing) {
    forgetDirectoryViews();
    try {
      findFirst(pattern, Location{14});
      ADD_FAILURE() << "no failure for " << pattern;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.failureNumber, failureNumber) << pattern;
      EXPECT_TRUE(isAbsentDirectory(failure)) << pattern;
    }
  }
  EXPECT_EQ(search(base + "*.XM"), std::set<std::string>{});
  // Root reads every directory, so the unreadable one is tried as another user.
  int status = asAnotherUser([&] {
    try {
      findFirst(base + "LOCKED\\*.*", Location{21});
    } catch (const Failure& failure) {
      // Only 75 passes the check below: 1 reports a failure of the wrong kind or place, 0 that the
      // search went through.
      return failure.location == Location{21} && !isAbsentDirectory(failure) ? failure.failureNumber : 1;
    }
    return 0;
  });
  if (status == -1) GTEST_SKIP() << "cannot drop privileges to uid 65534 here";
  EXPECT_EQ(status, 75);
}

TEST(FindFirst, ReachesADirectoryDeeperThanTheLongestHostPath) {
  TempDir dir;
  const std::string component(200, 'd');
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  std::string dos = dir.dosPath();
  // Each level adds 200 letters and a separator, so 25 levels make 5025 bytes against a PATH_MAX
  // of 4096. The kernel refuses a path that long in one call, so each directory is made and opened
  // relative to the descriptor of the one above.
  for (int depth = 0; depth < 25; ++depth) {  // over 5000 bytes
    ASSERT_EQ(mkdirat(fd, component.c_str(), 0755), 0);
    int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    dos += component + "\\";
  }
  ASSERT_GT(dos.size(), std::size_t{PATH_MAX});
  close(openat(fd, "DEEP.MOD", O_WRONLY | O_CREAT, 0644));
  close(fd);
  EXPECT_EQ(search(dos + "*.*"), std::set<std::string>{"DEEP.MOD"});
  forgetDirectoryViews();
  // The deep end is out of reach of a removal by path names.
  std::vector<int> chain{open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
  for (int depth = 0; depth < 25; ++depth) {
    chain.push_back(openat(chain.back(), component.c_str(), O_RDONLY | O_DIRECTORY));
  }
  unlinkat(chain.back(), "DEEP.MOD", 0);
  // Works upwards from the deepest level, because AT_REMOVEDIR takes only an empty directory. That
  // is also why DEEP.MOD goes first.
  for (std::size_t i = chain.size() - 1; i > 0; --i) {
    close(chain[i]);
    unlinkat(chain[i - 1], component.c_str(), AT_REMOVEDIR);
  }
  close(chain[0]);
}

// The directories on the way to an area are read once however often a run
// passes through them, and afresh once an entry came or went there.
TEST(ParentView, IsReadOnceUntilAnEntryComesOrGoes) {
  TempDir dir;
  dir.write("A.MOD", "Alpha");
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int error = 0;
  std::shared_ptr<const DirectoryView> first = parentView(fd, &error);
  ASSERT_TRUE(first);
  // Compares the pointers, not the contents: the very same view must be handed out again.
  EXPECT_EQ(parentView(fd, &error), first);
  dir.write("B.MOD", "Beta");
  std::shared_ptr<const DirectoryView> added = parentView(fd, &error);
  ASSERT_TRUE(added);
  // The first view is still held here, so a new one cannot have been given its address, and
  // unequal pointers do prove a fresh read.
  EXPECT_NE(added, first);
  EXPECT_NE(lookUpEntry(*added, "B.MOD"), nullptr);
  ASSERT_EQ(unlink(dir.file("A.MOD").c_str()), 0);
  std::shared_ptr<const DirectoryView> removed = parentView(fd, &error);
  ASSERT_TRUE(removed);
  EXPECT_EQ(lookUpEntry(*removed, "A.MOD"), nullptr);
  close(fd);
  forgetParentViews();
}

TEST(OpenModule, ReadsAtPositionsAndGivesNothingPastTheEnd) {
  TempDir dir;
  dir.write("A.MOD", "0123456789");
  forgetDirectoryViews();
  std::optional<ModuleFile> file = openAt(dir.dosPath() + "a.mod", Location{1});
  ASSERT_TRUE(file);
  // The file has ten bytes, so five asked for at position 8 give the two that are left.
  EXPECT_EQ(file->read(8, 5, Location{1}), "89");
  EXPECT_EQ(file->read(10, 5, Location{1}), "");
  EXPECT_EQ(file->read(1u << 30, 5, Location{1}), "");
  // Position plus count wraps round to 2 in 64 bits; an end worked out that way would seem to lie
  // inside the file.
  EXPECT_EQ(file->read(UINT64_MAX - 2, 5, Location{1}), "");
  EXPECT_EQ(file->readByte(3, Location{1}), '3');
  // Past the end the byte is 0, which the caller cannot tell from a zero stored in the file.
  EXPECT_EQ(file->readByte(10, Location{1}), 0);
  file->close(Location{1});
}

// Where many probes wait at once, the first read of each file tells
// whether the disk had to give it: its bytes the same either way, a file
// half in the cache included. Reads after the first tell nothing.
TEST(OpenModule, AFirstHeaderReadTellsWhetherTheDiskHadToGiveIt) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  TempDir dir;
  std::string bytes;
  // Running numbers keep the stretches compared below different from each other, so bytes read
  // from the wrong position would show. Five pages leave room for a file that is only partly
  // cached.
  for (int i = 0; bytes.size() < 5 * page; ++i) bytes += std::to_string(i) + ",";
  dir.write("A.MOD", bytes);
  const std::string path = dir.file("A.MOD");
  forgetDirectoryViews();
  std::shared_ptr<const ProbeDirectory> directory =
      probeDirectory(dir.dosPath(), Location{1}, ProbeReads::kHeadersOnly);
  // Opens the file anew on each call, since only the first read after an opening tells anything.
  // Returns what that read told and checks the bytes on the way, both of it and of a second read
  // one page further on.
  auto firstRead = [&](std::size_t count) {
    // Taking the answer also clears it, so one left by an earlier read cannot be mistaken for this
    // one's.
    takeToldWait();
    std::optional<ModuleFile> file = openModule(*directory, "A.MOD", kNoEntry, Location{1});
    EXPECT_TRUE(file);
    std::string got = file ? file->read(0, count, Location{1}) : std::string();
    ToldWait told = takeToldWait();
    if (file) {
      EXPECT_EQ(file->read(page, 10, Location{1}), bytes.substr(page, 10));
      EXPECT_EQ(takeToldWait(), ToldWait::kNothing);
    }
    EXPECT_EQ(got, bytes.substr(0, count));
    return told;
  };
  // Whether the page was cached at this point is unknown, so kAnswered and kWaited are both
  // accepted; only the lack of any answer matters.
  if (firstRead(page) == ToldWait::kNothing) {
    // These answer from the cache alone: one of them that does not is a fault.
    struct statfs where;
    ASSERT_EQ(statfs(dir.path().c_str(), &where), 0);
    constexpr long kExt4 = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E;
    ASSERT_TRUE(where.f_type != kExt4 && where.f_type != kXfs && where.f_type != kBtrfs);
    GTEST_SKIP() << "SKIPPED: the temporary directory's file system cannot answer a read from its cache alone";
  }
  // The call before has just read this page, so now it comes from the cache. The same holds for
  // the second call of each pair below.
  EXPECT_EQ(firstRead(page), ToldWait::kAnswered);
  if (!testing::evict(path)) GTEST_SKIP() << "SKIPPED: the kernel keeps the file's pages in its cache";
  EXPECT_EQ(firstRead(page), ToldWait::kWaited);
  EXPECT_EQ(firstRead(page), ToldWait::kAnswered);
  // The first page alone in the cache: read through a descriptor told to
  // fetch what is asked and no more.
  ASSERT_TRUE(testing::evict(path));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  char byte;
  // One byte is enough to bring in its whole page, and the advice above turns off reading ahead.
  ASSERT_EQ(pread(fd, &byte, 1, 0), 1);
  close(fd);
  if (testing::residentPages(path) != 1) GTEST_SKIP() << "SKIPPED: the kernel read ahead of the page asked for";
  // One page of three is cached. A read answered only in part must count as a wait and still
  // deliver all three pages.
  EXPECT_EQ(firstRead(3 * page), ToldWait::kWaited);
  EXPECT_EQ(firstRead(3 * page), ToldWait::kAnswered);
}

TEST(OpenModule, PassesOverANameThatVanishedOrTurnedIntoAFifo) {
  TempDir dir;
  dir.write("GONE.MOD", "x");
  dir.write("PIPE.MOD", "x");
  dir.write("DIR.MOD", "x");
  std::string base = dir.dosPath();
  forgetDirectoryViews();
  ASSERT_TRUE(findFirst(base + "*.*", Location{1}));  // the view now holds all three
  // The views are not forgotten from here on: the opens below must work from a view that still
  // lists the three names as plain files.
  unlink(dir.file("GONE.MOD").c_str());
  unlink(dir.file("PIPE.MOD").c_str());
  mkfifo(dir.file("PIPE.MOD").c_str(), 0644);
  unlink(dir.file("DIR.MOD").c_str());
  mkdir(dir.file("DIR.MOD").c_str(), 0755);
  EXPECT_FALSE(openAt(base + "GONE.MOD", Location{1}));
  EXPECT_FALSE(dir.exists("GONE.MOD"));  // nothing created in its place
  EXPECT_FALSE(openAt(base + "PIPE.MOD", Location{1}));  // returns at once, no reader needed
  EXPECT_FALSE(openAt(base + "DIR.MOD", Location{1}));
}

// Distinct numbers let a test see which step failed: 41 is expected when the directory is missing,
// 44 when the name has meanwhile been taken.
constexpr ListingLocations kAt{.failed = Location{41}, .taken = Location{44}, .replaced = Location{12}};

std::vector<std::string> unfinishedIn(const TempDir& dir) { return testing::unfinishedListsIn(dir.path()); }

// Goes through the full order: create, write, close, put in place. putListingInPlace() gets
// neither path nor handle, it finishes the listing that createListing() began. Until then the
// bytes stand under an unfinished name.
void writeWholeListing(const std::string& path, const std::string& bytes) {
  FileHandle file = createListing(path, kAt);
  writeBytes(file, bytes, Location{42});
  closeFile(file, Location{43});
  putListingInPlace(kAt);
}

TEST(WholeListing, TakesThePlaceOfTheListSetAsideUnderItsSpellingAndIsSeenByNoSearchBefore) {
  TempDir dir;
  dir.write("Files.Bbs", "old");
  chmod(dir.file("Files.Bbs").c_str(), 0400);
  dir.write("A.MOD", "x");
  // Fixes the mode of the new file: 0666 less 022 gives the 0644 checked below, whatever umask the
  // tests were started with.
  mode_t old = umask(022);
  forgetDirectoryViews();
  std::string path = dir.dosPath() + "FILES.BBS";
  ASSERT_TRUE(findFirst(path, Location{14}));
  // Setting aside only hides the list from searches. On disk it stays under its name, so a run
  // that ends early still leaves the old one.
  setListingAside(path, Location{11});
  std::optional<FoundName> found = findFirst(dir.dosPath() + "*.*", Location{21});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "A.MOD");
  EXPECT_FALSE(findNext());
  EXPECT_EQ(statOf(dir.file("Files.Bbs")).st_mode & 0777, 0400u);  // nothing about it changed

  FileHandle file = createListing(path, kAt);
  writeBytes(file, "new", Location{42});
  ASSERT_EQ(unfinishedIn(dir).size(), 1u);
  // The three bytes are in the file before it is closed, so writeBytes() has not held them back.
  EXPECT_EQ(statOf(dir.file(unfinishedIn(dir)[0])).st_size, 3);

  EXPECT_EQ(dir.read("Files.Bbs"), "old");
  closeFile(file, Location{43});
  putListingInPlace(kAt);
  umask(old);
  // The new list takes the old one's spelling "Files.Bbs", not the upper case of the path asked
  // for, and its mode is that of a new file, not the old 0400.
  EXPECT_EQ(dir.read("Files.Bbs"), "new");
  EXPECT_FALSE(dir.exists("FILES.BBS"));
  EXPECT_TRUE(unfinishedIn(dir).empty());
  EXPECT_EQ(statOf(dir.file("Files.Bbs")).st_mode & 0777, 0644u);
  EXPECT_EQ(search(path), (std::set<std::string>{"FILES.BBS"}));
}

TEST(WholeListing, MakesANewUpperCaseFileBesideACaseTwinAndNeverTakesAListMadeMeanwhile) {
  TempDir dir;
  dir.write("other.txt", "keep me");
  // Both names share one file, so writing into "files.bbs" in place would show up in "other.txt"
  // as well.
  ASSERT_EQ(link(dir.file("other.txt").c_str(), dir.file("files.bbs").c_str()), 0);
  mode_t old = umask(022);
  forgetDirectoryViews();
  // Nothing was set aside before, so the lower-case twin is not the list to be replaced, and the
  // new one gets a name of its own.
  writeWholeListing(dir.dosPath() + "FILES.BBS", "new");
  umask(old);
  EXPECT_EQ(dir.read("FILES.BBS"), "new");
  EXPECT_EQ(dir.read("files.bbs"), "keep me");
  EXPECT_EQ(dir.read("other.txt"), "keep me");
  EXPECT_EQ(statOf(dir.file("FILES.BBS")).st_mode & 0777, 0644u);
  EXPECT_TRUE(unfinishedIn(dir).empty());

  // Another program made the list since the directory was read, before
  // and after the new one was begun.
  for (bool begun : {false, true}) {
    TempDir raced;
    forgetDirectoryViews();
    // Loads the view while the directory is still empty. The list written next is therefore
    // unknown to it, and only the step that puts the new one in place can notice it.
    ASSERT_EQ(findFirst(raced.dosPath() + "*.*", Location{1}), std::nullopt);
    if (!begun) raced.write("FILES.BBS", "theirs");
    FileHandle file = createListing(raced.dosPath() + "FILES.BBS", kAt);
    writeBytes(file, "ours", Location{42});
    closeFile(file, Location{43});
    if (begun) raced.write("FILES.BBS", "theirs");
    try {
      putListingInPlace(kAt);
      ADD_FAILURE() << "an existing list was taken over";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.failureNumber, 70);
      EXPECT_EQ(failure.location, Location{44});
    }
    EXPECT_EQ(raced.read("FILES.BBS"), "theirs");
    // A refused listing must also clear away its unfinished file.
    EXPECT_TRUE(unfinishedIn(raced).empty());
  }
}

TEST(WholeListing, AbandonedLeavesTheOldListAndNoTrace) {
  TempDir dir;
  dir.write("FILES.BBS", "old");
  forgetDirectoryViews();
  std::string path = dir.dosPath() + "FILES.BBS";
  setListingAside(path, Location{11});
  FileHandle file = createListing(path, kAt);
  writeBytes(file, "half", Location{42});
  // Closing before the listing was put in place abandons it: the unfinished file goes and the
  // pending replacement is dropped, so the later putListingInPlace() does nothing.
  closeAllFiles();
  EXPECT_EQ(dir.read("FILES.BBS"), "old");
  EXPECT_TRUE(unfinishedIn(dir).empty());
  putListingInPlace(kAt);  // nothing left to put
  EXPECT_EQ(dir.read("FILES.BBS"), "old");
}

TEST(WholeListing, RefusesALinkOrDirectoryInThePlaceOfTheList) {
  TempDir dir;
  dir.write("other.txt", "keep me");
  // Writing a file below it makes FILES.BBS itself a directory.
  dir.write("sub/FILES.BBS/x", "");
  symlink("other.txt", dir.file("FILES.BBS").c_str());
  forgetDirectoryViews();
  // The refusal comes from createListing() already, before a single byte is written, and leaves no
  // unfinished file behind.
  EXPECT_EQ(failureOf([&] { createListing(dir.dosPath() + "FILES.BBS", kAt); }), 75);
  EXPECT_EQ(failureOf([&] { setListingAside(dir.dosPath() + "FILES.BBS", Location{11}); }), 75);
  EXPECT_EQ(dir.read("other.txt"), "keep me");
  EXPECT_EQ(failureOf([&] { createListing(dir.dosPath() + "SUB\\FILES.BBS", kAt); }), 75);
  EXPECT_TRUE(unfinishedIn(dir).empty());
  closeAllFiles();
}

TEST(WholeListing, ActsOnlyOnWhatTheNameIsWhenItIsChecked) {
  // A name the view saw as a plain file, swapped for a link or a FIFO
  // before it is set aside, or for a link after: neither the link's target
  // nor the FIFO is touched.
  for (bool fifo : {false, true}) {
    TempDir dir;
    dir.write("secret", "private");
    chmod(dir.file("secret").c_str(), 0400);
    dir.write("FILES.BBS", "old");
    std::string path = dir.dosPath() + "FILES.BBS";
    forgetDirectoryViews();
    // The view must know the name as a plain file before the swap, so that only a check of the
    // name on disk can notice the change.
    ASSERT_TRUE(findFirst(path, Location{1}));
    unlink(dir.file("FILES.BBS").c_str());
    if (fifo) {
      mkfifo(dir.file("FILES.BBS").c_str(), 0444);
    } else {
      symlink(dir.file("secret").c_str(), dir.file("FILES.BBS").c_str());
    }
    EXPECT_EQ(failureOf([&] { setListingAside(path, Location{11}); }), 75) << fifo;
    // A change of mode that followed the link would show on the secret file. Linux reports 0777
    // for a link itself, hence the other value expected below.
    EXPECT_EQ(statOf(dir.file("secret")).st_mode & 07777, 0400u);
    EXPECT_EQ(statOf(dir.file("FILES.BBS")).st_mode & 07777, fifo ? 0444u : 0777u);
  }
  for (bool deleted : {false, true}) {
    TempDir dir;
    dir.write("secret", "private");
    dir.write("FILES.BBS", "old");
    std::string path = dir.dosPath() + "FILES.BBS";
    forgetDirectoryViews();
    setListingAside(path, Location{11});
    // The swap comes after the check that setListingAside() made, so the two calls below meet a
    // link where a plain file had been set aside.
    unlink(dir.file("FILES.BBS").c_str());
    symlink(dir.file("secret").c_str(), dir.file("FILES.BBS").c_str());
    // The name goes, or is replaced: never what it points at.
    if (deleted) {
      deleteListingSetAside(dir.dosPath(), Location{11}, Location{12});
      EXPECT_FALSE(dir.exists("FILES.BBS"));
    } else {
      writeWholeListing(path, "new");
      EXPECT_EQ(dir.read("FILES.BBS"), "new");
      // Reading the name could give "new" through a link too, so its type is checked separately.
      EXPECT_FALSE(S_ISLNK(statOf(dir.file("FILES.BBS")).st_mode));
    }
    EXPECT_EQ(dir.read("secret"), "private");
  }
}

// What killed runs left: only this user's own regular files of the
// pattern go, and only once the directory is locked.
TEST(WholeListing, TheLockedDirectoryLosesWhatKilledRunsLeft) {
  TempDir dir;
  dir.write("A.MOD", "x");
  // Twelve digits with lower-case letters fit the pattern. The same digits with capitals, or only
  // five of them, do not, and those files have to survive.
  dir.write(".FILES.BBS.0123456789ab", "half");
  dir.write(".FILES.BBS.0123456789AB", "not the pattern");
  dir.write(".FILES.BBS.12345", "not the pattern");
  dir.write("keep/x", "");
  // This name and the next fit the pattern but belong to a link and a directory, which must be
  // left alone.
  ASSERT_EQ(symlink("A.MOD", dir.file(".FILES.BBS.aaaaaaaaaaaa").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file(".FILES.BBS.bbbbbbbbbbbb").c_str(), 0755), 0);
  // Only root can give a file to another user, so the foreign file takes part only then.
  bool otherOwner = geteuid() == 0;
  if (otherOwner) {
    dir.write(".FILES.BBS.cccccccccccc", "someone else's");
    ASSERT_EQ(chown(dir.file(".FILES.BBS.cccccccccccc").c_str(), 65534, 65534), 0);
  }
  std::size_t before = unfinishedIn(dir).size();
  EXPECT_EQ(search(dir.dosPath() + "*.*"), (std::set<std::string>{"A.MOD"}));
  EXPECT_EQ(unfinishedIn(dir).size(), before);  // read, not locked
  // The search above left a view read without the lock; it has to go so that the directory is read
  // again under it.
  forgetDirectoryViews();
  lockDirectory(dir.dosPath(), Location{13});
  ASSERT_TRUE(findFirst(dir.dosPath() + "*.*", Location{21}));
  std::vector<std::string> left = unfinishedIn(dir);
  std::set<std::string> expected{".FILES.BBS.0123456789AB", ".FILES.BBS.12345", ".FILES.BBS.aaaaaaaaaaaa",
                                 ".FILES.BBS.bbbbbbbbbbbb"};
  if (otherOwner) expected.insert(".FILES.BBS.cccccccccccc");
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), expected);
  EXPECT_EQ(dir.read("A.MOD"), "x");
  // Gives up the lock as well as the views.
  forgetDirectoryViews();
}

TEST(WholeListing, AnEmptyScanDeletesTheListSetAside) {
  TempDir dir;
  dir.write("files.bbs", "x");
  // A read-only file can still be deleted, since that right comes from the directory.
  chmod(dir.file("files.bbs").c_str(), 0444);
  std::string path = dir.dosPath() + "FILES.BBS";
  forgetDirectoryViews();
  setListingAside(path, Location{11});
  deleteListingSetAside(dir.dosPath(), Location{11}, Location{12});
  EXPECT_FALSE(dir.exists("files.bbs"));
  // No view was forgotten in between, so the deletion itself must have taken the name out of what
  // searches see.
  EXPECT_FALSE(findFirst(path, Location{1}));
  deleteListingSetAside(dir.dosPath(), Location{11}, Location{12});  // none set aside: nothing to do
}

TEST(FileSystemFailures, CarryTheNumberOfTheirCondition) {
  TempDir dir;
  std::string base = dir.dosPath();
  forgetDirectoryViews();
  // A missing directory gives 76 for listing and module alike. A file missing from a directory
  // that is there gives 53 when it is to be set aside, and a drive other than C gives 68, with or
  // without a separator after the colon.
  EXPECT_EQ(failureOf([&] { createListing(base + "MISSING\\FILES.BBS", kAt); }), 76);
  EXPECT_EQ(failureOf([&] { openAt(base + "MISSING\\A.MOD", Location{1}); }), 76);
  EXPECT_EQ(failureOf([&] { setListingAside(base + "FILES.BBS", Location{1}); }), 53);
  EXPECT_EQ(failureOf([&] { createListing("D:\\FILES.BBS", kAt); }), 68);
  EXPECT_EQ(failureOf([&] { openAt("E:A.MOD", Location{1}); }), 68);
  try {
    createListing(base + "MISSING\\FILES.BBS", kAt);
    ADD_FAILURE() << "no failure for a missing directory";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.location, Location{41});
  }
}

TEST(FileSystemFailures, AFileTheUserMayNotReadIsAccessDenied) {
  TempDir dir;
  // Lets the other user reach the file, so that the refusal comes from the file's own mode and not
  // from the directory.
  chmod(dir.path().c_str(), 0755);
  dir.write("SECRET.MOD", "x");
  chmod(dir.file("SECRET.MOD").c_str(), 0600);
  std::string path = dir.dosPath() + "SECRET.MOD";
  // Root may read anything, so the attempt runs as an unprivileged user.
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    forgetDirectoryViews();
    // The failure number becomes the exit status; 75 fits its eight bits and cannot be confused
    // with the 100 used above.
    int number = failureOf([&] { openAt(path, Location{1}); });
    _exit(number);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot drop privileges to uid 65534 here";
  EXPECT_EQ(WEXITSTATUS(status), 75);
}

TEST(OpenModule, FollowsALinkOnlyAsFarAsItsOwnerCouldRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and files other owners";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("private/secret.mod", "root only");
  chmod(dir.file("private/secret.mod").c_str(), 0600);
  dir.write("public/song.mod", "for all");
  dir.write("own/secret.mod", "65534 only");
  chown(dir.file("own").c_str(), 65534, 65534);
  chown(dir.file("own/secret.mod").c_str(), 65534, 65534);
  chmod(dir.file("own/secret.mod").c_str(), 0600);
  dir.write("area/x", "");
  // An opening depends on who owns the link as well as on who opens it. Root could read every
  // target, yet is refused SECRET.MOD and OWN.MOD because the owners of those links could not. The
  // targets are relative to "area".
  const struct {
    const char* link;
    const char* target;
    uid_t owner;
    bool readableByRoot;  // the program's user may take the owner's identity
    bool readableBy65534;  // it may not: only what everybody may read
  } cases[] = {
      {"SECRET.MOD", "../private/secret.mod", 65534, false, false},  // an uploader's link
      {"PUBLIC.MOD", "../public/song.mod", 65534, true, true},
      {"MINE.MOD", "../private/secret.mod", 0, true, false},  // made by root itself
      {"OWN.MOD", "../own/secret.mod", 65533, false, false},  // 65534 may read it, the owner not
      {"THEIRS.MOD", "../own/secret.mod", 65534, true, true},  // the owner's own file
  };
  for (const auto& c : cases) {
    std::string link = dir.file(std::string("area/") + c.link);
    ASSERT_EQ(symlink(c.target, link.c_str()), 0);
    // lchown() changes the link itself; chown() would follow it and give the target away.
    ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
  }
  std::string area = dir.dosPath() + "AREA\\";
  forgetDirectoryViews();
  for (const auto& c : cases) {
    std::optional<ModuleFile> file = openAt(area + c.link, Location{31});
    EXPECT_EQ(file.has_value(), c.readableByRoot) << c.link;
    if (file) {
      EXPECT_FALSE(file->read(0, 4, Location{32}).empty());
      file->close(Location{35});
    }
  }
  int status = asAnotherUser([&] {
    int opened = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // Bit i stands for case i. With PUBLIC.MOD at 1 and THEIRS.MOD at 4 the expected status is 2
      // + 16 = 18. Five cases reach 31 at most, well below the reserved 100.
      if (openAt(area + cases[i].link, Location{31})) opened |= 1 << i;
    }
    return opened;
  });
  if (status == -1) GTEST_SKIP() << "cannot drop privileges to uid 65534 here";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((status >> i & 1) != 0, cases[i].readableBy65534) << cases[i].link;
  }
}

TEST(OpenModule, TakesALinkOwnersIdentityOnlyOnTheThreadThatFollowsTheLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links other owners";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("private/secret.mod", "root only");
  chmod(dir.file("private/secret.mod").c_str(), 0600);
  dir.write("area/x", "");
  // Every other link is root's own: it opens only while this thread's
  // identity is still root's, whatever the threads beside it take.
  constexpr int kLinks = 64;
  for (int i = 0; i < kLinks; ++i) {
    std::string link = dir.file("area/L" + std::to_string(i) + ".MOD");
    ASSERT_EQ(symlink("../private/secret.mod", link.c_str()), 0);
    // Even links belong to 65534, who cannot read the target, so they must not open; odd ones
    // belong to root and must. A thread that picked up a neighbour's identity would get one of
    // them wrong.
    uid_t owner = i % 2 == 0 ? 65534 : 0;
    ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
  }
  forgetDirectoryViews();
  std::shared_ptr<const ProbeDirectory> area = probeDirectory(dir.dosPath() + "AREA\\", Location{31});
  // Counts the wrong outcomes of 8 threads, 20 rounds and 64 links, 10240 openings in all. The
  // threads share the counter and one probe directory.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < kLinks; ++i) {
          std::optional<ModuleFile> file = openModule(*area, "L" + std::to_string(i) + ".MOD", kNoEntry, Location{31});
          if (file.has_value() != (i % 2 == 1)) ++wrong;
          if (file) file->close(Location{35});
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // This thread's identity is whole again: user, group and groups.
  EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0);
  EXPECT_EQ(setfsgid(static_cast<gid_t>(-1)), static_cast<int>(getegid()));
  EXPECT_EQ(dir.read("private/secret.mod"), "root only");
  forgetDirectoryViews();
}

TEST(LockDirectory, KeepsASecondHolderOutAndIgnoresADirectoryThatIsNotThere) {
  TempDir dir;
  forgetDirectoryViews();
  lockDirectory(dir.dosPath(), Location{13});
  lockDirectory(dir.dosPath(), Location{13});  // the same run may ask again
  // A directory that does not exist is passed over without a failure.
  lockDirectory(dir.dosPath() + "MISSING\\", Location{13});
  // flock() locks belong to an open file: another open of the directory
  // stands for another run.
  int other = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  // Forgetting the views also releases the lock, so the other descriptor can now take it.
  forgetDirectoryViews();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  try {
    // The lock is held elsewhere now: the call must fail with 70 rather than wait, for nothing
    // would release it while this thread waits.
    lockDirectory(dir.dosPath(), Location{13});
    ADD_FAILURE() << "a held directory was locked twice";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.failureNumber, 70);
    EXPECT_EQ(failure.location, Location{13});
  }
  close(other);
  forgetDirectoryViews();
}


}  // namespace
}  // namespace klangix

namespace klangix {
namespace {

TEST(FindFirst, LooksAtManyLinksOnSeveralThreadsAsOnOne) {
  TempDir dir;
  dir.write("target.mod", "x");
  dir.write("sub/x", "");
  for (int i = 0; i < 200; ++i) {
    std::string name = dir.file("L" + std::to_string(i) + (i % 3 == 0 ? "" : ".MOD"));
    // The factor 5 is looked at first: 35 points to "sub", 7 to nowhere, 1 to the file. Every
    // third name has no extension, and "*.*" has to find those too.
    symlink(i % 5 == 0 ? "sub" : i % 7 == 0 ? "nowhere" : "target.mod", name.c_str());
  }
  std::set<std::string> one = search(dir.dosPath() + "*.*");
  // search() forgets the views first, so the eight threads look at the links anew instead of
  // reusing the first result.
  std::set<std::string> many = search(dir.dosPath() + "*.*", 8);
  EXPECT_EQ(many, one);
  // Links to the file count; links to the directory and dangling ones not.
  std::size_t files = 1;
  for (int i = 0; i < 200; ++i) files += i % 5 != 0 && i % 7 != 0;
  EXPECT_EQ(one.size(), files);
}

}  // namespace
}  // namespace klangix

namespace klangix {
namespace {

// The probe trusts the entry the search gave only where the search read
// the very view it opens from; a view read afresh, or any other index,
// opens what the name names there.
TEST(OpenModule, OpensTheNamedFileWhateverEntryCameWithTheName) {
  TempDir dir;
  dir.write("A.MOD", "aaaa");
  dir.write("B.MOD", "bbbb");
  dir.write("a long name.mod", "long");
  std::string base = dir.dosPath();
  forgetDirectoryViews();
  // Keeps the index the search gave with each name, to be passed later with the right name and
  // with wrong ones.
  std::map<std::string, EntryIndex> listed;
  for (auto found = findFirst(base + "*.MOD", Location{1}); found; found = findNext()) {
    listed[found->name] = found->entry;
  }
  ASSERT_EQ(listed.size(), 3u);
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {{"A.MOD", "aaaa"}, {"B.MOD", "bbbb"}, {"ALONGN~1.MOD", "long"}};
  for (bool afresh : {false, true}) {
    if (afresh) forgetDirectoryViews();  // the indexes now are of another view
    std::shared_ptr<const ProbeDirectory> area = probeDirectory(base, Location{1});
    for (const auto& c : cases) {
      for (const auto& [otherName, index] : listed) {
        // Each name is tried with its own index, those of the other files, none at all, and 99,
        // far beyond the three files listed. The name must win each time, so an index is no more
        // than a hint.
        for (EntryIndex entry : {index, kNoEntry, EntryIndex{99}}) {
          std::optional<ModuleFile> file = openModule(*area, c.name, entry, Location{1});
          ASSERT_TRUE(file) << c.name << " with the entry of " << otherName << (afresh ? ", read afresh" : "");
          // Asks for more than the four bytes each file holds, so the whole content is compared.
          EXPECT_EQ(file->read(0, 10, Location{1}), c.bytes) << c.name << " with the entry of " << otherName;
          file->close(Location{1});
        }
      }
    }
  }
}

}  // namespace
}  // namespace klangix
