#include "platform/posix/directory_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::TempDir;
using Seen = std::vector<std::tuple<std::string, std::string, EntryKind, bool>>;

Seen seen(const DirectoryView& view) {
  Seen entries;
  for (const ViewEntry& entry : view.entries()) {
    entries.emplace_back(view.hostName(entry), view.dosName(entry), entry.kind, entry.hidden);
  }
  return entries;
}

// A directory of many reads is read on a thread of its own ahead of the
// one taking its entries in, where the run may use several: every entry
// once, in the host's order, named and passed over as when one thread
// does it all.
TEST(ReadView, ADirectoryOfManyReadsGivesWhatOneThreadGives) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 6000; ++i) {
    names.push_back("Song number " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'x') + ".mod");
    if (i % 3 == 0) names.push_back("S" + std::to_string(i) + ".MOD");
    if (i % 7 == 0) names.push_back(".hidden " + std::to_string(i));
  }
  for (const std::string& name : names) {
    int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
  names.push_back("SUB");
  dir.write("FILES.BBS", "old");
  dir.write(".FILES.BBS.0123456789ab", "being written");

  int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  Seen byThreads[2];
  for (int threads : {1, 4}) {
    std::vector<std::string> unfinished;
    int error = 0;
    std::shared_ptr<DirectoryView> view = readView(directory, threads, &error, nullptr, {"FILES.BBS", &unfinished});
    ASSERT_NE(view, nullptr) << error;
    EXPECT_EQ(unfinished, std::vector<std::string>{".FILES.BBS.0123456789ab"}) << threads;
    byThreads[threads == 1 ? 0 : 1] = seen(*view);
  }
  close(directory);
  EXPECT_EQ(byThreads[1], byThreads[0]);
  std::vector<std::string> hostNames;
  for (const auto& entry : byThreads[1]) hostNames.push_back(std::get<0>(entry));
  std::sort(hostNames.begin(), hostNames.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(hostNames, names);
}

}  // namespace
}  // namespace klangix
