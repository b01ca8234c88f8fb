// The read-ahead changes nothing one can see: every run here is made with
// one job and with many, and compared byte for byte.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "base/texts.h"
#include "test_support/listing_line.h"
#include "test_support/page_cache.h"
#include "test_support/temp_dir.h"
#include "test_support/terminal_session.h"

namespace klangix {
namespace {

using testing::PlainRun;
using testing::RunResult;
using testing::TempDir;
using testing::TerminalSession;

// Runs the program in one directory with different --jobs values and takes exit status, console
// output and FILES.BBS together as the result to compare. runWith makes one such run, and
// expectSameForEveryJobs sets the run with one job against those with 2, 16, 64 and 256. runWith
// deletes the list first, so that runs can follow one another in the same directory without
// meeting the question about an old list. A test fills a directory, may hand over a function that
// lowers limits or changes the user for the run, and then compares. Where a failure of both sides
// would also compare as equal, a test checks a status or the list as well.
struct Outcome {
  int exitStatus;
  std::string output;
  std::string list;
};

// The arguments come by value: the --jobs option goes onto a copy, and the caller's vector serves
// the next round unchanged.
Outcome runWith(const std::string& jobs, std::vector<std::string> arguments, const std::string& area,
                const std::function<void()>& inChild = {}) {
  std::filesystem::remove(area + "/FILES.BBS");
  arguments.push_back("--jobs=" + jobs);
  PlainRun run = testing::runPlain(arguments, area, "", inChild);
  return {run.exitStatus, run.output, testing::readFile(area + "/FILES.BBS")};
}

void expectSameForEveryJobs(const std::vector<std::string>& arguments, const std::string& area,
                            const std::function<void()>& inChild = {}) {
  Outcome one = runWith("1", arguments, area, inChild);
  for (const char* jobs : {"2", "16", "64", "256"}) {
    Outcome many = runWith(jobs, arguments, area, inChild);
    EXPECT_EQ(many.exitStatus, one.exitStatus) << jobs;
    EXPECT_EQ(many.output, one.output) << jobs;
    EXPECT_EQ(many.list, one.list) << jobs;
  }
}

// Where probes run ahead, a cold module gives the disk a read of its header
// and no read-ahead of the megabyte behind it; one job after the other
// leaves the reading to the system.
TEST(ReadAhead, ReadsOnlyTheHeaderOfAColdModuleWhereProbesRunAhead) {
  TempDir dir;
  struct statfs fileSystem;
  ASSERT_EQ(statfs(dir.path().c_str(), &fileSystem), 0);
  if (fileSystem.f_type == TMPFS_MAGIC || fileSystem.f_type == RAMFS_MAGIC) {
    GTEST_SKIP() << "the page cache is this file system's storage: nothing is read from a disk";
  }
  // A mebibyte is 256 pages of 4 KiB, so a read-ahead by the system shows clearly against a header
  // that fits in one page.
  std::string module(1 << 20, 'x');
  module.replace(0, 4, "Big!");
  dir.write("BIG.MOD", module);
  std::string path = dir.file("BIG.MOD");
  std::map<std::string, int> pagesRead;
  for (const char* jobs : {"1", "64"}) {
    // Evicted anew in each round: the pages that the first run left in the cache would otherwise
    // be counted for the second.
    if (!testing::evict(path)) GTEST_SKIP() << "this file system keeps its pages when asked to drop them";
    Outcome run = runWith(jobs, {"./"}, dir.path());
    ASSERT_EQ(run.exitStatus, 0);
    // The name is padded to 15 columns and the title starts behind it: 15 + 4 gives the 19
    // characters compared. The x bytes that follow in the title are left out.
    ASSERT_EQ(run.list.substr(0, 19), "BIG.MOD        Big!") << jobs;
    pagesRead[jobs] = testing::residentPages(path);
  }
  // With no more than two pages read by one job, the check below would hold without proving
  // anything.
  if (pagesRead["1"] <= 2) GTEST_SKIP() << "this disk reads no further ahead than asked: nothing to tell apart";
  EXPECT_LE(pagesRead["64"], 2);
}

TEST(ReadAhead, WritesWhatOneJobWritesInEveryOption) {
  TempDir dir;
  std::string area = dir.file("area");
  ASSERT_EQ(std::system(("'" KLANGIX_MAKE_AREA "' '" + area + "'").c_str()), 0);
  // 600 modules are more than the largest job count, 256, so names are still waiting when every
  // job has one.
  for (int i = 0; i < 600; ++i) dir.write("area/M" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"./"}, {"./", "-E"}, {"./", "-K", "-U"}, {"--more-formats", "./"}, {"./*.XM"}}) {
    expectSameForEveryJobs(arguments, area);
  }
  EXPECT_NE(testing::readFile(area + "/FILES.BBS"), "");
}

TEST(ReadAhead, FailsAtTheSameNameAfterTheSameLines) {
  TempDir dir;
  // The run as another user has to create its list in this directory.
  chmod(dir.path().c_str(), 0777);
  // Three digits throughout make the order of names that of the numbers: 150 modules sort before
  // M250 and 149 after it.
  for (int i = 100; i < 400; ++i) dir.write("M" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
  chmod(dir.file("M250.MOD").c_str(), 0600);  // root's: the run as another user may not read it
  auto asNobody = [] {
    // The group goes first, since a process that has given up root may no longer change it. Status
    // 100 tells the test that the change of user failed.
    if (geteuid() != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
  };
  // Looked at before the comparison: if the user cannot be changed, every run ends with 100 and
  // they would all agree.
  Outcome one = runWith("1", {"./"}, dir.path(), asNobody);
  if (one.exitStatus == 100) GTEST_SKIP() << "cannot drop privileges to uid 65534 here";
  EXPECT_EQ(one.exitStatus, 75);
  EXPECT_TRUE(one.output.ends_with("\nError 75 at pgm-ctr: 31\n")) << one.output;
  EXPECT_EQ(one.list, "");  // the failure leaves no list where there was none
  expectSameForEveryJobs({"./"}, dir.path(), asNobody);
}

TEST(ReadAhead, LowDescriptorLimitsGiveWhatOneJobGives) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) dir.write("M" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
  // Standard streams, the directory and the list take five descriptors:
  // no room for a module, room for one, room for two.
  for (rlim_t limit : {5, 6, 7}) {
    expectSameForEveryJobs({"./"}, dir.path(), [limit] {
      rlimit descriptors{limit, limit};
      setrlimit(RLIMIT_NOFILE, &descriptors);
    });
  }
  // Runs that all fail alike would pass the comparison above. With room for one module, 256 jobs
  // must also succeed.
  EXPECT_EQ(runWith("256", {"./"}, dir.path(), [] {
              rlimit descriptors{6, 6};
              setrlimit(RLIMIT_NOFILE, &descriptors);
            }).exitStatus,
            0);
}

TEST(ReadAhead, EscStopsAfterTheSameLine) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) dir.write("M" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
  for (const char* jobs : {"--jobs=1", "--jobs=256"}) {
    // A list from the round before would bring up the question, and the ESC would be used up as
    // its answer.
    std::filesystem::remove(dir.file("FILES.BBS"));
    TerminalSession session({"./", jobs}, dir.path(), "\x1b");
    RunResult result = session.finish();
    EXPECT_EQ(result.exitStatus, 0) << jobs;
    // One line out of 300, however many modules the jobs have read by then.
    EXPECT_EQ(dir.read("FILES.BBS"), testing::listLine("M0.MOD", "Title 0")) << jobs;
  }
}

TEST(ReadAhead, WorkersThatCannotStartLeaveTheWriterAlone) {
#ifdef KLANGIX_SANITIZED
  GTEST_SKIP() << "SKIPPED: the sanitizers reserve more address space than the limit leaves";
#else
  TempDir dir;
  for (int i = 0; i < 300; ++i) dir.write("M" + std::to_string(i) + ".MOD", "Title " + std::to_string(i));
  // Room for the program, not for the stacks of many threads.
  expectSameForEveryJobs({"./"}, dir.path(), [] {
    // 96 MiB of address space. With thread stacks of 8 MiB, a common default, a dozen would
    // already fill it.
    rlimit space{96u << 20, 96u << 20};
    setrlimit(RLIMIT_AS, &space);
  });
  EXPECT_EQ(runWith("256", {"./"}, dir.path(), [] {
              rlimit space{96u << 20, 96u << 20};
              setrlimit(RLIMIT_AS, &space);
            }).exitStatus,
            0);
#endif
}

TEST(ReadAhead, AJobsValueOutOfRangeIsRefusedBeforeTheBanner) {
  TempDir dir;
  for (const char* jobs : {"--jobs=0", "--jobs=257", "--jobs=016", "--jobs=", "--jobs"}) {
    // Standard error is joined to standard output, so the exact comparison below covers the
    // refusal and would also show a banner before it.
    PlainRun run = testing::runPlain({"./", jobs}, dir.path(), "", [] { dup2(1, 2); });
    EXPECT_EQ(run.exitStatus, 2) << jobs;
    EXPECT_EQ(run.output, std::string(texts::kJobsRefused) + "\n") << jobs;
    EXPECT_FALSE(dir.exists("FILES.BBS"));
  }
  // The last one given counts.
  EXPECT_EQ(testing::runPlain({"./", "--jobs=3", "--jobs=1"}, dir.path(), "").exitStatus, 0);
}

}  // namespace
}  // namespace klangix
