// A share whose listing does not say what its entries are, as many network
// file systems do: bench/slowfs.c mirrors a directory of this machine
// through FUSE and lists every entry without its type. Whatever the number
// of jobs, a run there writes what a run on the directory itself writes.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::PlainRun;
using testing::TempDir;

#ifdef KLANGIX_SLOWFS

int runCommand(std::vector<std::string> words) {
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The backing directory seen through slowfs, answering at once; unmounted
// with the test, whatever it ended with.
class UntypedShare {
 public:
  UntypedShare() {
    std::filesystem::create_directory(backing());
    std::filesystem::create_directory(mountPoint());
  }
  ~UntypedShare() {
    if (mounted_ && runCommand({"fusermount3", "-u", mountPoint()}) != 0) {
      runCommand({"umount", "-l", mountPoint()});
    }
  }
  // Why the share cannot be had here, or nothing once it is mounted.
  // `option`: one more for slowfs.
  std::optional<std::string> mount(const std::vector<std::string>& options = {}) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "this machine has no /dev/fuse to use";
    std::vector<std::string> command{KLANGIX_SLOWFS, backing(), mountPoint(), "--delay=0"};
    command.insert(command.end(), options.begin(), options.end());
    if (runCommand(command) != 0) return "slowfs could not mount";
    struct stat outside, inside;
    mounted_ = stat(root_.path().c_str(), &outside) == 0 && stat(mountPoint().c_str(), &inside) == 0 &&
               outside.st_dev != inside.st_dev;
    if (!mounted_) return "the share did not appear";
    return std::nullopt;
  }
  std::string backing() const { return root_.file("back"); }
  std::string mountPoint() const { return root_.file("mnt"); }
  const TempDir& root() const { return root_; }
  // The requests the share has answered so far, and the writes among them.
  long requests() const { return count("user.slowfs.requests"); }
  long writes() const { return count("user.slowfs.writes"); }

 private:
  long count(const char* attribute) const {
    char text[32] = {};
    ssize_t size = getxattr(mountPoint().c_str(), attribute, text, sizeof text - 1);
    return size > 0 ? std::atol(text) : -1;
  }

  TempDir root_;
  bool mounted_ = false;
};

struct Outcome {
  int exitStatus;
  std::string output;
  std::string list;  // "none" when no list was left
};

// A run on `area` ("back" or "mnt" under the share's root); the list always
// lands in the backing directory.
Outcome runOn(const UntypedShare& share, const std::string& area, const std::string& jobs,
              const std::string& oldList = {}, const std::string& answer = {}) {
  std::string list = share.backing() + "/FILES.BBS";
  std::filesystem::remove(list);
  if (!oldList.empty()) share.root().write("back/FILES.BBS", oldList);
  PlainRun run = testing::runPlain({area + "/", "--jobs=" + jobs}, share.root().path(), answer);
  return {run.exitStatus, run.output, std::filesystem::exists(list) ? testing::readFile(list) : "none"};
}

// An area whose names stand for modules, files of other kinds, a
// directory, a FIFO, a link to a module and a link to nothing, all of them
// named like modules where they can be.
void makeArea(const UntypedShare& share) {
  ASSERT_EQ(std::system(("'" KLANGIX_MAKE_AREA "' '" + share.backing() + "'").c_str()), 0);
  const std::string back = share.backing();
  for (int i = 0; i < 40; ++i) share.root().write("back/M" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
  std::filesystem::create_directory(back + "/FOLDER.MOD");
  ASSERT_EQ(mkfifo((back + "/PIPE.XM").c_str(), 0644), 0);
  std::filesystem::create_symlink("M1.MOD", back + "/LINKED.MOD");
  std::filesystem::create_symlink("nowhere", back + "/GONE.S3M");
}

TEST(UntypedShare, ListsWhatTheDirectoryItselfListsForEveryJobs) {
  UntypedShare share;
  makeArea(share);
  if (std::optional<std::string> why = share.mount()) GTEST_SKIP() << *why;
  Outcome expected = runOn(share, "back", "1");
  ASSERT_EQ(expected.exitStatus, 0);
  ASSERT_NE(expected.list, "none");
  for (const char* jobs : {"1", "2", "64"}) {
    Outcome got = runOn(share, "mnt", jobs);
    EXPECT_EQ(got.exitStatus, expected.exitStatus) << jobs;
    EXPECT_EQ(got.output, expected.output) << jobs;
    EXPECT_EQ(got.list, expected.list) << jobs;
  }
}

// With a list there, the question comes first; the area is read again
// after a deletion, and an answer that keeps the list changes nothing.
TEST(UntypedShare, AnExistingListIsAskedAboutFirstAndTheAreaReadAfterTheAnswer) {
  UntypedShare share;
  makeArea(share);
  if (std::optional<std::string> why = share.mount()) GTEST_SKIP() << *why;
  for (const char* answer : {"j", "n"}) {
    Outcome expected = runOn(share, "back", "1", "old list", answer);
    for (const char* jobs : {"1", "64"}) {
      Outcome got = runOn(share, "mnt", jobs, "old list", answer);
      EXPECT_EQ(got.exitStatus, expected.exitStatus) << answer << " " << jobs;
      EXPECT_EQ(got.output, expected.output) << answer << " " << jobs;
      EXPECT_EQ(got.list, expected.list) << answer << " " << jobs;
    }
  }
}

// A share that refuses every flag of a rename, as NFS does: the new list
// still never takes the place of a list another program made, and is put
// in place all the same, under a second name first.
TEST(UntypedShare, AShareWithoutRenameFlagsGetsItsListAllTheSame) {
  UntypedShare share;
  makeArea(share);
  if (std::optional<std::string> why = share.mount({"--no-rename-flags"})) GTEST_SKIP() << *why;
  Outcome expected = runOn(share, "back", "1");
  ASSERT_EQ(expected.exitStatus, 0);
  for (const std::string& oldList : {std::string(), std::string("old list\r\n")}) {
    Outcome got = runOn(share, "mnt", "4", oldList, "j");
    EXPECT_EQ(got.exitStatus, 0) << got.output;
    EXPECT_EQ(got.list, expected.list);
    EXPECT_TRUE(testing::unfinishedListsIn(share.backing()).empty());
  }
}

// Where several look at once, the look at a module and its probe are one
// visit to the share: it is asked fewer questions than by one job after
// the other, which looks at each name and then opens it.
TEST(UntypedShare, SeveralJobsAskTheShareForEachModuleOnce) {
  UntypedShare share;
  makeArea(share);
  if (std::optional<std::string> why = share.mount()) GTEST_SKIP() << *why;
  long before = share.requests();
  ASSERT_GE(before, 0) << "the share does not count its requests";
  runOn(share, "mnt", "1");
  long oneJob = share.requests() - before;
  before = share.requests();
  runOn(share, "mnt", "64");
  long manyJobs = share.requests() - before;
  // About two fewer for each of the 40-odd modules.
  EXPECT_LT(manyJobs + 60, oneJob) << manyJobs << " against " << oneJob;
}

// Where a write waits for the share, a list goes there in a few pieces,
// not a request per line: the same bytes, the same screen.
TEST(UntypedShare, AListGoesToAShareThatWaitsForWritesInAFewPieces) {
  UntypedShare share;
  makeArea(share);
  if (std::optional<std::string> why = share.mount({"--delay=0.2", "--slow-writes"})) GTEST_SKIP() << *why;
  Outcome expected = runOn(share, "back", "1");
  ASSERT_EQ(expected.exitStatus, 0);
  const long lines = static_cast<long>(std::count(expected.list.begin(), expected.list.end(), '\n'));
  ASSERT_GE(lines, 40);
  for (const char* jobs : {"1", "64"}) {
    long before = share.writes();
    ASSERT_GE(before, 0) << "the share does not count its writes";
    Outcome got = runOn(share, "mnt", jobs);
    EXPECT_EQ(got.exitStatus, 0) << jobs;
    EXPECT_EQ(got.output, expected.output) << jobs;
    EXPECT_EQ(got.list, expected.list) << jobs;
    // The first few writes may go one by one while the run judges them.
    EXPECT_LE(share.writes() - before, 5) << jobs << ": " << lines << " lines";
  }
}

// A walk of a tree on the share reads the directories ahead of their turn,
// each on one thread, the looks at its names probing them on the way:
// whatever the number of jobs, the lists, the screen and the exit status
// are those of a walk one directory after the other, and of one on the
// tree itself.
TEST(UntypedShare, ATreeWalkWritesWhatItWritesOnTheTreeItself) {
  UntypedShare share;
  makeArea(share);
  for (int i = 0; i < 30; ++i) {
    std::string directory = "back/sub" + std::to_string(i) + "/";
    share.root().write(directory + "A.MOD", "Eins " + std::to_string(i));
    share.root().write(directory + "deeper/B.MOD", "Zwei " + std::to_string(i));
    share.root().write(directory + "README.TXT", "text");
  }
  share.root().write("back/sub7/FILES.BBS", "old list\r\n");
  share.root().write("back/none/README.TXT", "text");
  if (std::optional<std::string> why = share.mount()) GTEST_SKIP() << *why;
  auto walk = [&share](const std::string& tree, const std::string& jobs) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(share.backing())) {
      if (entry.path().filename() == "FILES.BBS" && entry.path().parent_path().filename() != "sub7") {
        std::filesystem::remove(entry.path());
      }
    }
    // From inside, so that both walks show the same paths.
    PlainRun run = testing::runPlain({"--tree", ".", "--jobs=" + jobs}, share.root().file(tree), "j");
    std::map<std::string, std::string> byPath;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(share.backing())) {
      if (entry.path().filename() == "FILES.BBS") byPath[entry.path().string()] = testing::readFile(entry.path());
    }
    std::string lists;
    for (const auto& [path, list] : byPath) lists += path + "\n" + list;
    share.root().write("back/sub7/FILES.BBS", "old list\r\n");
    return Outcome{run.exitStatus, run.output, lists};
  };
  Outcome expected = walk("back", "1");
  ASSERT_EQ(expected.exitStatus, 0) << expected.output;
  for (const char* jobs : {"1", "2", "64"}) {
    Outcome got = walk("mnt", jobs);
    EXPECT_EQ(got.exitStatus, expected.exitStatus) << jobs;
    EXPECT_EQ(got.output, expected.output) << jobs;
    EXPECT_EQ(got.list, expected.list) << jobs;
  }
}

#endif

}  // namespace
}  // namespace klangix
