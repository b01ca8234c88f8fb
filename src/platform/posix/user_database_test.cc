#include "platform/posix/user_database.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using testing::TempDir;

// The groups of `uid`, or {} when it has no entry: a failure names them.
std::vector<gid_t> groupsOf(const UserDatabase& users, uid_t uid) {
  const UserIdentity* identity = users.identityOf(uid);
  return identity ? identity->groups : std::vector<gid_t>{};
}

TEST(UserDatabase, TakesTheFirstWellFormedLineOfEachUserAndTheirGroups) {
  std::string longGecos(100000, 'g');
  std::string manyMembers;
  for (int i = 0; i < 20000; ++i) manyMembers += "m" + std::to_string(i) + ",";
  const std::string passwords =
      "root:x:0:0:root:/root:/bin/sh\n"
      "alice:x:1000:1000::/home/alice:/bin/sh\n"
      "again:x:1000:7::/:/bin/sh\n"  // a second line of 1000: not the one that counts
      "bob:x:1001:1001:" +
      longGecos +
      ":/home/bob:/bin/sh\n"
      "twin:x:1009:1009:::\n"
      "twin:x:1010:1010:::\n"
      "last:x:1011:1011::/:/bin/sh";  // no line end
  const std::string groups =
      "root:x:0:\n"
      "audio:x:29:alice,bob\n"
      "staff:x:50:,alice,,\n"  // empty member names are nothing
      "users:x:1000:alice\n"   // the primary group named again
      "audio2:x:29:alice\n"    // the same id under a second name
      "many:x:60:" +
      manyMembers +
      "bob\n"
      "prefix:x:61:alic,alicea,Alice\n"  // names match whole and case by case
      "twins:x:62:twin\n"
      "last:x:63:last";
  UserDatabase users = UserDatabase::parse(passwords, groups);
  const struct {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
  } cases[] = {
      {0, 0, {0}},
      {1000, 1000, {1000, 29, 50}},
      {1001, 1001, {1001, 29, 60}},
      {1009, 1009, {1009, 62}},
      {1010, 1010, {1010, 62}},  // the group file names users, so both share the name's groups
      {1011, 1011, {1011, 63}},
  };
  for (const auto& c : cases) {
    const UserIdentity* identity = users.identityOf(c.uid);
    ASSERT_NE(identity, nullptr) << c.uid;
    EXPECT_EQ(identity->uid, c.uid);
    EXPECT_EQ(identity->gid, c.gid) << c.uid;
    EXPECT_EQ(identity->groups, c.groups) << c.uid;
  }
}

TEST(UserDatabase, LeavesOutLinesThatAreNotWellFormed) {
  const struct {
    const char* password;
    const char* group;  // names "u" as a member of group 500
  } cases[] = {
      {"u:x:1000:100:::", "g:x:500:u"},   // the well-formed pair, for comparison
      {"u:x:1000:100::", "g:x:500:u"},    // six fields
      {"u:x:1000:100::::", "g:x:500:u"},  // eight
      {"u:x:10a0:100:::", "g:x:500:u"},
      {"u:x:-1000:100:::", "g:x:500:u"},
      {"u:x::100:::", "g:x:500:u"},
      {"u:x:1000::::", "g:x:500:u"},
      {"u:x:1000:4294967295:::", "g:x:500:u"},  // "no change" to the system calls
      {"u:x:1000:99999999999:::", "g:x:500:u"},
      {"u:x: 1000:100:::", "g:x:500:u"},
      {"+u:x:1000:100:::", "g:x:500:u"},  // an entry of a directory service
      {"-u:x:1000:100:::", "g:x:500:u"},
      {":x:1000:100:::", "g:x:500:u"},
      {"# u:x:1000:100:::", "g:x:500:u"},
      {"u:x:1000:100:::", "g:x:500"},  // the group lines that follow are not
      {"u:x:1000:100:::", "g:x:500:u:"},
      {"u:x:1000:100:::", "g:x:5x0:u"},
      {"u:x:1000:100:::", "+g:x:500:u"},
      {"u:x:1000:100:::", "g:x:500: u"},
      {"u:x:1000:100:::", "g:x:500:u\r"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    UserDatabase users = UserDatabase::parse(cases[i].password, cases[i].group);
    const UserIdentity* identity = users.identityOf(1000);
    bool wellFormedUser = i == 0 || i >= 14;
    EXPECT_EQ(identity != nullptr, wellFormedUser) << cases[i].password;
    if (identity == nullptr) continue;
    EXPECT_EQ(identity->gid, 100u);
    EXPECT_EQ(identity->groups, (i == 0 ? std::vector<gid_t>{100, 500} : std::vector<gid_t>{100}))
        << cases[i].group;
  }
  // A malformed line costs only itself.
  UserDatabase users =
      UserDatabase::parse("bad\nu:x:1000:100:::\n::::::\n", "nonsense\ng:x:500:u\n");
  EXPECT_EQ(groupsOf(users, 1000), (std::vector<gid_t>{100, 500}));
  EXPECT_EQ(users.identityOf(0), nullptr);
}

TEST(UserDatabase, ReadsTheFilesWholeOrNotAtAll) {
  TempDir dir;
  dir.write("passwd", "root:x:0:0:root:/root:/bin/sh\nu:x:1000:100:::\n");
  dir.write("group", "g:x:500:u\n");
  dir.write("empty", "");
  dir.write("sub/x", "");
  std::string big(UserDatabase::kMaxFileBytes + 1, '\n');
  dir.write("big", "g:x:500:u\n" + big);
  const struct {
    const char* passwd;
    const char* group;
    bool known;
  } cases[] = {
      {"passwd", "group", true},    {"passwd", "empty", true},
      {"passwd", "missing", false},  // groups not known could be groups that shut a user out
      {"missing", "group", false},  {"passwd", "sub", false},
      {"passwd", "big", false},
  };
  for (const auto& c : cases) {
    UserDatabase users = UserDatabase::read(dir.file(c.passwd), dir.file(c.group));
    EXPECT_EQ(users.identityOf(1000) != nullptr, c.known) << c.passwd << " " << c.group;
  }
  EXPECT_EQ(groupsOf(UserDatabase::read(dir.file("passwd"), dir.file("group")), 1000),
            (std::vector<gid_t>{100, 500}));
}

TEST(UserDatabase, TheSystemsIsReadOnceForEveryThread) {
  std::vector<const UserDatabase*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &systemUserDatabase(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const UserDatabase* database : seen) EXPECT_EQ(database, seen.front());
  // Every system names root, with group 0.
  const UserIdentity* root = seen.front()->identityOf(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->gid, 0u);
}

}  // namespace
}  // namespace klangix
