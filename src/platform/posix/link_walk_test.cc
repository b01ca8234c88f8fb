/*
 * Plants symbolic links with chosen owners in a temporary directory, opens them through
 * openFollowingLinkOwners() and compares the file's bytes or the name of the error with a table.
 * The accounts come from a UserDatabase parsed from text in the test, so the host's own users play
 * no part. What a link may reach is expected to depend on its owner's entry there and on the
 * owners and modes set along the target's path. Ids 65534 and 65533 serve as two users apart from
 * root.
 */
#include "platform/posix/link_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::TempDir;

// What opening `name` in `directory` gives: the file's bytes, or the name
// of the error.
std::string openThrough(const TempDir& dir, const std::string& directory, const std::string& name,
                        const UserDatabase& users) {
  int directoryFd = open(dir.file(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // This text matches no expected value, so a broken set-up shows as a failed comparison.
  if (directoryFd < 0) return "no directory";
  int fd = openFollowingLinkOwners(directoryFd, name.c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, users);
  // Kept before close(), which may overwrite errno.
  int error = errno;
  close(directoryFd);
  if (fd < 0) {
    switch (error) {
      case EACCES:
        return "EACCES";
      case ENOENT:
        return "ENOENT";
      case ELOOP:
        return "ELOOP";
      default:
        return "errno " + std::to_string(error);
    }
  }
  char bytes[64];
  ssize_t length = read(fd, bytes, sizeof bytes);
  close(fd);
  // A failed read gives -1, which max() turns into an empty string; cast directly, it would become
  // a huge length.
  return std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
}

void plantLink(const TempDir& dir, const std::string& path, const std::string& target, uid_t owner,
               gid_t group = 0) {
  // The assertions return from this helper only, so the calling test runs on after a failure.
  // lchown() changes the link itself, where chown() would change its target.
  ASSERT_EQ(symlink(target.c_str(), dir.file(path).c_str()), 0) << path;
  ASSERT_EQ(lchown(dir.file(path).c_str(), owner, group), 0) << path;
}

void own(const TempDir& dir, const std::string& path, uid_t owner, gid_t group, mode_t mode) {
  ASSERT_EQ(chown(dir.file(path).c_str(), owner, group), 0) << path;
  ASSERT_EQ(chmod(dir.file(path).c_str(), mode), 0) << path;
}

// Links of other users are made by root here, with lchown(); taking their
// identities needs root too.
#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0)      \
  GTEST_SKIP() << "needs root to give links other owners and take their identities"

TEST(OpenFollowingLinkOwners, TakesTheOwnersGroupsFromTheGroupFileNeverTheLinks) {
  // The macro returns from the test, so it stands in the body ahead of every step that needs root.
  SKIP_UNLESS_ROOT();
  TempDir dir;
  // Other users must be able to search the top directory; otherwise every row would give EACCES
  // whatever the modes below it.
  chmod(dir.path().c_str(), 0755);
  dir.write("shared/group.mod", "group only");
  // Mode 0640 leaves user 65534 only the group's bits, so membership in 4242 alone decides.
  own(dir, "shared/group.mod", 0, 4242, 0640);
  dir.write("shared/public.mod", "for all");
  dir.write("area/x", "");
  // A setgid directory would have given the links this group.
  plantLink(dir, "area/GROUP.MOD", "../shared/group.mod", 65534, 4242);
  plantLink(dir, "area/PUBLIC.MOD", "../shared/public.mod", 65534, 4242);
  // In "member", "up" gets the groups 65534 and 4242 and may read the group's file. In "not a
  // member", "upx" is another name and the second line adds only 65534, so 4242 is missing. In "no
  // entry", the group line names "up" but no password line gives 65534 that name, and the link's
  // own group 4242 must not make up for it.
  const struct {
    const char* what;
    const char* passwords;
    const char* groups;
    const char* group;  // through GROUP.MOD
    const char* pub;    // through PUBLIC.MOD
  } cases[] = {
      {"member", "up:x:65534:65534:::\n", "music:x:4242:other,up\n", "group only", "for all"},
      {"primary group", "up:x:65534:4242:::\n", "", "group only", "for all"},
      {"not a member", "up:x:65534:65534:::\n", "music:x:4242:upx,other\nup:x:65534:up\n", "EACCES",
       "for all"},
      {"no entry", "other:x:65533:65533:::\n", "music:x:4242:up\n", "EACCES", "for all"},
  };
  for (const auto& c : cases) {
    UserDatabase users = UserDatabase::parse(c.passwords, c.groups);
    EXPECT_EQ(openThrough(dir, "area", "GROUP.MOD", users), c.group) << c.what;
    EXPECT_EQ(openThrough(dir, "area", "PUBLIC.MOD", users), c.pub) << c.what;
  }
}

TEST(OpenFollowingLinkOwners, AsksTheOwnerOfEveryLinkThatLedToAName) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("root-only.mod", "root only");
  chmod(dir.file("root-only.mod").c_str(), 0600);
  dir.write("private/secret.mod", "in root's dir");
  // Search permission on the directory is what shuts the other users out here.
  chmod(dir.file("private").c_str(), 0700);
  dir.write("public/song.mod", "for all");
  dir.write("up/x", "");
  own(dir, "up", 65534, 65534, 0755);
  dir.write("other/mine.mod", "other's own");
  own(dir, "other", 65533, 65533, 0700);
  own(dir, "other/mine.mod", 65533, 65533, 0600);
  dir.write("area/x", "");
  UserDatabase users = UserDatabase::parse("up:x:65534:65534:::\nother:x:65533:65533:::\n", "");
  std::string top = dir.path();
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      // Root's link into an uploader's directory, the uploader's link on.
      {"CHAIN.MOD", "EACCES"},
      {"GOOD.MOD", "for all"},
      // The uploader's names are looked up as the uploader, also behind
      // root's link to a directory.
      {"VIAROOT.MOD", "EACCES"},
      {"ROOTS.MOD", "in root's dir"},
      // Root's link does not lend root's reach to the uploader behind it.
      {"TOROOTS.MOD", "EACCES"},
      {"OTHER.MOD", "EACCES"},
      {"THEIRS.MOD", "other's own"},
      // A name of the uploader's text behind another owner's link.
      {"BEHIND.MOD", "EACCES"},
      // ".." leaves a directory only for who may search it.
      {"BACK.MOD", "EACCES"},
      {"BACKOK.MOD", "for all"},
  };
  // Root could read the final file, but the second link is the uploader's and the file has mode
  // 0600, so EACCES is expected.
  plantLink(dir, "area/CHAIN.MOD", "../up/thing.mod", 0);
  plantLink(dir, "up/thing.mod", "../root-only.mod", 65534);
  plantLink(dir, "area/GOOD.MOD", "../up/good.mod", 0);
  // This chain crosses three links and mixes an absolute target with relative ones, which start
  // from the directory holding the link.
  plantLink(dir, "up/good.mod", top + "/up/next.mod", 65534);
  plantLink(dir, "up/next.mod", "../public/song.mod", 65534);
  // Two routes share this link. "secret.mod" behind it comes from the text of the link in area, so
  // 65534 is refused in the 0700 directory while root gets through.
  plantLink(dir, "up/viaroot", "../private", 0);
  plantLink(dir, "area/VIAROOT.MOD", "../up/viaroot/secret.mod", 65534);
  plantLink(dir, "area/ROOTS.MOD", "../up/viaroot/secret.mod", 0);
  plantLink(dir, "up/rootfile", "../private/secret.mod", 0);
  plantLink(dir, "area/TOROOTS.MOD", "../up/rootfile", 65534);
  // OTHER.MOD and THEIRS.MOD lead to the same second link, owned by 65533, whose target only 65533
  // and root may read. They differ in the first link's owner alone: 65534 is refused, 65533 is
  // served.
  plantLink(dir, "area/OTHER.MOD", "../up/toother", 65534);
  plantLink(dir, "up/toother", "../other/mine.mod", 65533);
  plantLink(dir, "area/THEIRS.MOD", "../up/toother", 65533);
  plantLink(dir, "up/otherdir", "../other", 65533);
  plantLink(dir, "area/BEHIND.MOD", "../up/otherdir/mine.mod", 65534);
  // Shortening "../other/.." as text would drop the 0700 directory and open the song. Walked step
  // by step, the path needs search permission in "other", which 65533 has and 65534 lacks.
  plantLink(dir, "area/BACK.MOD", "../other/../public/song.mod", 65534);
  plantLink(dir, "area/BACKOK.MOD", "../other/../public/song.mod", 65533);
  for (const auto& c : cases)
    EXPECT_EQ(openThrough(dir, "area", c.name, users), c.expected) << c.name;
}

TEST(OpenFollowingLinkOwners, WithoutAnIdentityToTakeOpensOnlyWhatEverybodyMayReach) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("public/song.mod", "for all");
  dir.write("own/mine.mod", "the owner's");
  // The file belongs to the link's owner, yet EACCES is expected: without an entry, not even the
  // owner's bits count.
  own(dir, "own/mine.mod", 65534, 65534, 0600);
  dir.write("through/song.mod", "searchable");
  // Mode 0711 lets others search but not list, and opening a known name needs only search. The
  // 0750 below gives others neither.
  chmod(dir.file("through").c_str(), 0711);
  dir.write("closed/song.mod", "closed dir");
  chmod(dir.file("closed").c_str(), 0750);
  dir.write("area/x", "");
  const struct {
    const char* name;
    const char* target;
    const char* expected;
  } cases[] = {
      {"PUBLIC.MOD", "../public/song.mod", "for all"},
      {"MINE.MOD", "../own/mine.mod", "EACCES"},
      {"THROUGH.MOD", "../through/song.mod", "searchable"},
      {"CLOSED.MOD", "../closed/song.mod", "EACCES"},
  };
  // Empty texts give no user an entry, so 65534 has no groups to take.
  UserDatabase nobody = UserDatabase::parse("", "");
  for (const auto& c : cases) {
    plantLink(dir, std::string("area/") + c.name, c.target, 65534);
    EXPECT_EQ(openThrough(dir, "area", c.name, nobody), c.expected) << c.name;
  }
}

TEST(OpenFollowingLinkOwners, FollowsAtMostFortyLinks) {
  TempDir dir;
  dir.write("song.mod", "the end");
  // Chains of the run's own links: only the count stops them.
  for (int length : {1, 40, 41}) {
    std::string prefix = "c" + std::to_string(length) + "-";
    for (int i = 0; i < length; ++i) {
      // For length 40 the links run from c40-0 to c40-39, and the last one names song.mod; length
      // 41 has one link too many.
      std::string next = i + 1 == length ? "song.mod" : prefix + std::to_string(i + 1);
      ASSERT_EQ(symlink(next.c_str(), dir.file(prefix + std::to_string(i)).c_str()), 0);
    }
  }
  UserDatabase users = UserDatabase::parse("", "");
  EXPECT_EQ(openThrough(dir, "", "c1-0", users), "the end");
  EXPECT_EQ(openThrough(dir, "", "c40-0", users), "the end");
  EXPECT_EQ(openThrough(dir, "", "c41-0", users), "ELOOP");
  ASSERT_EQ(symlink("loop-b", dir.file("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", dir.file("loop-b").c_str()), 0);
  EXPECT_EQ(openThrough(dir, "", "loop-a", users), "ELOOP");
}

TEST(OpenFollowingLinkOwners, OpensOnlyARegularFileAndNoneOfTheKernels) {
  TempDir dir;
  dir.write("song.mod", "a song");
  dir.write("sub/x", "");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  // A target that is missing or not a regular file is expected to give ENOENT, one in a kernel
  // file system EACCES. The path through /proc/self/root leaves /proc and enters it again.
  const struct {
    const char* target;
    const char* expected;
  } cases[] = {
      {"song.mod", "a song"},
      {"./sub/../song.mod", "a song"},
      {"sub", "ENOENT"},
      {"sub/", "ENOENT"},
      {"fifo", "ENOENT"},  // never opened, so nothing waits for a writer
      {"/dev/null", "ENOENT"},
      {"song.mod/x", "ENOENT"},
      {"nowhere", "ENOENT"},
      {"/proc/self/maps", "EACCES"},
      {"/proc/self/cmdline", "EACCES"},
      {"/proc/self/status", "EACCES"},
      {"/proc/self/root/proc/self/environ", "EACCES"},
      {"/sys/kernel/mm/transparent_hugepage/enabled", "EACCES"},
      {"/sys/fs/cgroup/cgroup.controllers", "EACCES"},    // cgroup2 at its usual place
      {"/sys/fs/cgroup/unified/cgroup.procs", "EACCES"},  // cgroup2 beside the first kind
      {"/sys/fs/cgroup/pids/tasks", "EACCES"},            // the first kind
  };
  UserDatabase users = UserDatabase::parse("", "");
  int row = 0;
  for (const auto& c : cases) {
    std::string target = c.target;
    struct stat info;
    // Only what this host has: a missing file would say nothing.
    if (target.starts_with("/sys/") && (stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)))
      continue;
    // Each row needs a fresh name, because symlink() fails on one that exists.
    std::string name = "link" + std::to_string(row++);
    ASSERT_EQ(symlink(c.target, dir.file(name).c_str()), 0);
    EXPECT_EQ(openThrough(dir, "", name, users), c.expected) << c.target;
  }
}

}  // namespace
}  // namespace klangix
