#include "dos/directory_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "dos/dos_name.h"

namespace klangix {
namespace {

std::vector<HostEntry> files(std::initializer_list<const char*> names) {
  std::vector<HostEntry> entries;
  for (const char* name : names) entries.push_back({name, EntryKind::kNormalFile, false, name[0] == '.', {}});
  return entries;
}

std::map<std::string, std::string> dosNames(const DirectoryView& view) {
  std::map<std::string, std::string> names;
  for (const ViewEntry& entry : view.entries) names[entry.hostName] = entry.dosName;
  return names;
}

TEST(DirectoryView, GivesEveryEntryOneValidEightDotThreeName) {
  DirectoryView view = buildDirectoryView(files({
      "song.mod", "SONG.MOD", "Song.Mod", "the_fall_of_mankind.xm", "Gr\xc3\xb6\xc3\x9f" "e.mod",
      "m\xc3\xbcsik", "\xe6\x97\xa5\xe6\x9c\xac.xm", "bad\xff.mod", "new\nline.mod",
      "esc\x1b[31m.s3m", "a.b.c", "x.XMZ", ".hidden", std::string(255, 'L').c_str(),
  }));
  std::map<std::string, std::string> names = dosNames(view);
  EXPECT_EQ(names["SONG.MOD"], "SONG.MOD");  // byte order: upper case first
  EXPECT_EQ(names["Song.Mod"], "SONG~1.MOD");
  EXPECT_EQ(names["song.mod"], "SONG~2.MOD");
  EXPECT_EQ(names["the_fall_of_mankind.xm"], "THE_FA~1.XM");
  EXPECT_EQ(names["Gr\xc3\xb6\xc3\x9f" "e.mod"], "GR\x99\xE1" "E.MOD");
  EXPECT_EQ(names["m\xc3\xbcsik"], "M\x9ASIK");
  EXPECT_EQ(names["\xe6\x97\xa5\xe6\x9c\xac.xm"], "__~1.XM");
  EXPECT_EQ(names["bad\xff.mod"], "BAD_~1.MOD");
  EXPECT_EQ(names["new\nline.mod"], "NEW_LI~1.MOD");
  EXPECT_EQ(names["a.b.c"], "AB~1.C");
  EXPECT_EQ(names["x.XMZ"], "X.XMZ");
  std::set<std::string> seen;
  for (const ViewEntry& entry : view.entries) {
    EXPECT_TRUE(isValidDosName(entry.dosName)) << entry.dosName;
    EXPECT_TRUE(seen.insert(entry.dosName).second) << "twice: " << entry.dosName;
  }
  EXPECT_TRUE(view.entries[12].hidden);
}

TEST(DirectoryView, NamesDoNotDependOnTheHostsListingOrder) {
  std::vector<HostEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    entries.push_back({"a long colliding name " + std::to_string(i) + ".mod",
                       EntryKind::kNormalFile, false, false, {}});
  }
  entries.push_back({"ALONGC~1.MOD", EntryKind::kNormalFile, false, false, {}});
  std::map<std::string, std::string> first = dosNames(buildDirectoryView(entries));
  std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
  std::map<std::string, std::string> second = dosNames(buildDirectoryView(entries));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first["ALONGC~1.MOD"], "ALONGC~1.MOD");  // a real name keeps it
  EXPECT_EQ(first["a long colliding name 0.mod"], "ALONGC~2.MOD");
  EXPECT_EQ(first["a long colliding name 1.mod"], "ALONGC~3.MOD");
  std::set<std::string> unique;
  for (const auto& [host, dos] : first) {
    EXPECT_TRUE(isValidDosName(dos)) << dos;
    unique.insert(dos);
  }
  EXPECT_EQ(unique.size(), first.size());
  EXPECT_TRUE(unique.count("ALONG~10.MOD"));
  EXPECT_TRUE(unique.count("ALON~100.MOD"));
  EXPECT_TRUE(unique.count("ALO~3001.MOD"));
}

TEST(DirectoryView, PrefersTheShortNamesTheHostKeeps) {
  DirectoryView view = buildDirectoryView({
      {"a long name.mod", EntryKind::kNormalFile, false, false, "ALONGN~7.MOD"},
      {"ALONGN~7.MOD", EntryKind::kNormalFile, false, false, {}},  // cannot exist beside it on such a host
      {"other long name.xm", EntryKind::kNormalFile, false, false, {}},
  });
  EXPECT_EQ(view.entries[0].dosName, "ALONGN~7.MOD");
  EXPECT_EQ(view.entries[1].dosName, "ALONGN~1.MOD");
  EXPECT_EQ(view.entries[2].dosName, "OTHERL~1.XM");
}

TEST(LookUpEntry, FindsByEightDotThreeNameFirstThenByFullHostName) {
  DirectoryView view = buildDirectoryView(files({"musik", "My Music", "SONG.MOD", "song.mod"}));
  const struct {
    const char* component;
    const char* host;
  } cases[] = {
      {"MUSIK", "musik"},       {"musik", "musik"},        {"MY MUSIC", "My Music"},
      {"MYMUSI~1", "My Music"}, {"SONG.MOD", "SONG.MOD"},  {"SONG~1.MOD", "song.mod"},
  };
  for (const auto& c : cases) {
    const ViewEntry* entry = lookUpEntry(view, c.component);
    ASSERT_NE(entry, nullptr) << c.component;
    EXPECT_EQ(entry->hostName, c.host) << c.component;
  }
  EXPECT_EQ(lookUpEntry(view, "NOPE"), nullptr);
  EXPECT_EQ(lookUpEntry(view, "*"), nullptr);
}

}  // namespace
}  // namespace klangix

namespace klangix {
namespace {

TEST(LookUpEntry, TheIndexedLookUpFindsWhatTheScanFinds) {
  DirectoryView view = buildDirectoryView(files({"song.mod", "SONG.MOD", "Song.Mod", "a long name.xm",
                                                 "A Long Name.xm", "Gr\xc3\xb6\xc3\x9f" "e.xm", "x.y.z", "\xff.mod"}));
  ViewIndex index = indexView(view);
  for (std::string_view component : {"SONG.MOD", "song.mod", "SONG~1.MOD", "a long name.xm", "A LONG NAME.XM",
                                     "ALONGN~1.XM", "GR\x99\xE1" "E.XM", "gr\x94\xE1" "e.xm", "X.Y.Z", "nothing",
                                     "\xff.mod", ""}) {
    EXPECT_EQ(lookUpEntry(view, index, component), lookUpEntry(view, component)) << component;
  }
}

}  // namespace
}  // namespace klangix
