/*
 * Checks how a directory's host names become 8.3 names and how those names are found again. Each
 * test makes host entries in memory, builds a view, and compares its names with literal ones, with
 * numbers counted off in byte order, or with a slow model that names the whole directory at once.
 * Aliases are given on demand and stay in the view, so reading a name changes what aliasesGiven()
 * reports: tests that count build a new view per case and count before reading the remaining
 * names. Shuffles run from fixed seeds, and expected names are worked out apart from the shuffled
 * order.
 */
#include "dos/directory_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "dos/dos_name.h"

namespace klangix {
namespace {

// A leading dot marks the entry hidden, as the listing would. An empty name is fine here: name[0]
// is then its ending zero.
std::vector<HostEntry> files(std::initializer_list<const char*> names) {
  std::vector<HostEntry> entries;
  for (const char* name : names) entries.push_back({name, EntryKind::kNormalFile, false, name[0] == '.', {}});
  return entries;
}

// Asking for each dosName makes the view give all aliases still waiting, so a count of aliases
// taken after this call is the full one. The map is keyed by host name, so entries with equal host
// names would fall together into one.
std::map<std::string, std::string> dosNames(const DirectoryView& view) {
  std::map<std::string, std::string> names;
  for (const ViewEntry& entry : view.entries()) names[std::string(view.hostName(entry))] = view.dosName(entry);
  return names;
}

TEST(DirectoryView, GivesEveryEntryOneValidEightDotThreeName) {
  // The pointer from the temporary string of 255 letters holds until this whole statement ends,
  // and files() has copied the bytes by then.
  DirectoryView view = buildDirectoryView(files({
      "song.mod", "SONG.MOD", "Song.Mod", "the_fall_of_mankind.xm", "Gr\xc3\xb6\xc3\x9f" "e.mod",
      "m\xc3\xbcsik", "\xe6\x97\xa5\xe6\x9c\xac.xm", "bad\xff.mod", "new\nline.mod",
      "esc\x1b[31m.s3m", "a.b.c", "x.XMZ", ".hidden", std::string(255, 'L').c_str(),
  }));
  std::map<std::string, std::string> names = dosNames(view);
  EXPECT_EQ(names["SONG.MOD"], "SONG.MOD");  // byte order: upper case first
  // Three names fold to SONG.MOD. The smallest in byte order keeps it, and the other two are
  // numbered in that same order, "Song.Mod" before "song.mod", although the list has "song.mod"
  // first.
  EXPECT_EQ(names["Song.Mod"], "SONG~1.MOD");
  EXPECT_EQ(names["song.mod"], "SONG~2.MOD");
  EXPECT_EQ(names["the_fall_of_mankind.xm"], "THE_FA~1.XM");
  EXPECT_EQ(names["Gr\xc3\xb6\xc3\x9f" "e.mod"], "GR\x99\xE1" "E.MOD");
  EXPECT_EQ(names["m\xc3\xbcsik"], "M\x9ASIK");
  EXPECT_EQ(names["\xe6\x97\xa5\xe6\x9c\xac.xm"], "__~1.XM");
  EXPECT_EQ(names["bad\xff.mod"], "BAD_~1.MOD");
  EXPECT_EQ(names["new\nline.mod"], "NEW_LI~1.MOD");
  // Only the last dot separates the extension; the one before it is dropped, so the stem is AB
  // with extension C.
  EXPECT_EQ(names["a.b.c"], "AB~1.C");
  EXPECT_EQ(names["x.XMZ"], "X.XMZ");
  // Covers the entries with no literal expectation above too, such as the escape sequence and the
  // 255 letters: whatever they are called, the name must be valid and given once.
  std::set<std::string> seen;
  for (const ViewEntry& entry : view.entries()) {
    std::string name(view.dosName(entry));
    EXPECT_TRUE(isValidDosName(name)) << name;
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
  }
  // Entries stay in the order they were listed, so index 12 is ".hidden". Being hidden does not
  // spare it a name: the loop above checked it with the others.
  EXPECT_TRUE(view.entries()[12].hidden);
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
  // Number 1 is held by the real name, so the 3000 long names take 2 to 3001. A dot sorts before a
  // digit, which puts "name 1.mod" ahead of "name 10.mod" and gives it number 3.
  EXPECT_EQ(first["a long colliding name 0.mod"], "ALONGC~2.MOD");
  EXPECT_EQ(first["a long colliding name 1.mod"], "ALONGC~3.MOD");
  std::set<std::string> unique;
  for (const auto& [host, dos] : first) {
    EXPECT_TRUE(isValidDosName(dos)) << dos;
    unique.insert(dos);
  }
  EXPECT_EQ(unique.size(), first.size());
  // The base gives up letters as the number grows, to keep base, tilde and digits within eight
  // characters: five letters beside 10, four beside 100, three beside 3001.
  EXPECT_TRUE(unique.count("ALONG~10.MOD"));
  EXPECT_TRUE(unique.count("ALON~100.MOD"));
  EXPECT_TRUE(unique.count("ALO~3001.MOD"));
}

// A big family numbered in the byte order of its host names, also where
// names share far more than their first letters, end inside what is
// compared at once, or begin one another.
TEST(DirectoryView, NumbersABigFamilyInTheByteOrderOfItsHostNames) {
  std::vector<std::string> names;
  for (const char* tail : {"", "1", "12", "1234567", "12345678", "123456789", "12345678a", "1234567899", "2", "\xc3\xa4"}) {
    for (const char* middle : {"", "x", "xx", "ABCDEFGHIJ"}) {
      names.push_back(std::string("Sammlung ") + middle + tail + ".dat");
      names.push_back(std::string("Sammlung ") + middle + tail + "b.dat");
    }
  }
  std::vector<HostEntry> entries;
  for (const std::string& name : names) entries.push_back({name, EntryKind::kNormalFile, false, false, {}});
  std::shuffle(entries.begin(), entries.end(), std::mt19937(11));
  std::map<std::string, std::string> given = dosNames(buildDirectoryView(entries));
  // std::string compares its bytes as unsigned, so the names with \xc3 sort after the ASCII ones
  // even where char is signed. The view must number them by the same rule.
  std::sort(names.begin(), names.end());
  for (std::size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(given[names[k]], formatAlias({"SAMMLU", "DAT"}, static_cast<unsigned>(k + 1))) << names[k];
  }
}

// A short name kept by the host goes to its entry before the entry whose host name spells the
// same. That second entry, though a valid 8.3 name itself, then needs an alias: its stem is cut to
// ALONGN, and number 1 is free.
TEST(DirectoryView, PrefersTheShortNamesTheHostKeeps) {
  DirectoryView view = buildDirectoryView({
      {"a long name.mod", EntryKind::kNormalFile, false, false, "ALONGN~7.MOD"},
      {"ALONGN~7.MOD", EntryKind::kNormalFile, false, false, {}},  // cannot exist beside it on such a host
      {"other long name.xm", EntryKind::kNormalFile, false, false, {}},
  });
  EXPECT_EQ(view.dosName(view.entries()[0]), "ALONGN~7.MOD");
  EXPECT_EQ(view.dosName(view.entries()[1]), "ALONGN~1.MOD");
  EXPECT_EQ(view.dosName(view.entries()[2]), "OTHERL~1.XM");
}

TEST(LookUpEntry, FindsByEightDotThreeNameFirstThenByFullHostName) {
  DirectoryView view = buildDirectoryView(files({"musik", "My Music", "SONG.MOD", "song.mod"}));
  // SONG.MOD fits two entries by upper-case host name, but it is the 8.3 name of just one, and
  // that one wins. MY MUSIC is nobody's 8.3 name, so it is found through the host name.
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
    EXPECT_EQ(view.hostName(*entry), c.host) << c.component;
  }
  EXPECT_EQ(lookUpEntry(view, "NOPE"), nullptr);
  // A look-up takes the star as a plain character, not as a mask that matches the first entry.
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
  // Includes names that two hosts share in upper case, a lower-case code page 437 letter (\x94 for
  // \x99), a raw \xff and an empty component. Both look-ups return pointers into the same view, so
  // equality means the very same entry, or nullptr from both.
  for (std::string_view component : {"SONG.MOD", "song.mod", "SONG~1.MOD", "a long name.xm", "A LONG NAME.XM",
                                     "ALONGN~1.XM", "GR\x99\xE1" "E.XM", "gr\x94\xE1" "e.xm", "X.Y.Z", "nothing",
                                     "\xff.mod", ""}) {
    EXPECT_EQ(lookUpEntry(view, index, component), lookUpEntry(view, component)) << component;
  }
}

}  // namespace
}  // namespace klangix

#include "dos/cp437.h"
#include "dos/view_search.h"

namespace klangix {
namespace {

// Every name as naming the whole directory at once gives it: the host
// names that are 8.3 names as they are, then every other one in host name
// order taking the first free number of its stem. ASCII names, no two
// alike but for case.
std::map<std::string, std::string> namedAllAtOnce(const std::vector<HostEntry>& entries) {
  std::map<std::string, std::string> names;
  std::set<std::string> taken;
  std::vector<std::string> rest;
  // All real 8.3 names are taken before the first alias is formed; otherwise an alias could claim
  // a name that an entry further down the list holds by right.
  for (const HostEntry& entry : entries) {
    std::string upper = toUpperCp437(entry.hostName);
    if (isValidDosName(upper)) {
      names[entry.hostName] = upper;
      taken.insert(upper);
    } else {
      rest.push_back(entry.hostName);
    }
  }
  std::sort(rest.begin(), rest.end());
  std::map<std::string, unsigned> next;
  for (const std::string& host : rest) {
    AliasStem stem = aliasStem(toUpperCp437(host));
    // One counter per stem, starting at 1 when the stem is first met. The reference stays good
    // because a std::map does not move its elements.
    unsigned& number = next.try_emplace(stem.base + "." + stem.extension, 1).first->second;
    std::string alias;
    // The number moves on even when the alias is taken, so a used number is skipped for good: with
    // ALONGC~3 a real name, that stem goes 1, 2, 4.
    do alias = formatAlias(stem, number++);
    while (!taken.insert(alias).second);
    names[host] = alias;
  }
  return names;
}

std::vector<HostEntry> hugeDirectory() {
  std::vector<HostEntry> entries;
  auto add = [&](std::string name) { entries.push_back({std::move(name), EntryKind::kNormalFile, false, false, {}}); };
  // x100000.dat to x159999.dat are valid 8.3 names already, so these 60,000 entries need no alias
  // and add nothing to the counts of aliases.
  for (int i = 0; i < 60000; ++i) add("x" + std::to_string(100000 + i) + ".dat");
  // Stems that meet once their numbers have two digits (ALONG~10 is the
  // tenth of both ALONG and ALONGC) and real names in the way of aliases.
  for (int i = 0; i < 40; ++i) add("along " + std::to_string(i) + ".mod");
  for (int i = 0; i < 40; ++i) add("alongc " + std::to_string(i) + ".mod");
  for (int i = 0; i < 3000; ++i) add("a rather long song name " + std::to_string(i) + ".mod");
  for (int i = 0; i < 3000; ++i) add("some other tune " + std::to_string(i) + ".xm");
  for (int i = 0; i < 500; ++i) add("sound of silence " + std::to_string(i) + ".mod");
  for (const char* real : {"ALONG~10.MOD", "ALONGC~3.MOD", "ARATHE~1.MOD", "ARAT~100.MOD", "SOMEOT~7.XM"}) add(real);
  std::shuffle(entries.begin(), entries.end(), std::mt19937(11));
  return entries;
}

// Runs one search to its end and returns what it delivered, by host name. Each delivered name must
// also be what the view itself says for the entry at the delivered index. The mask has to compile,
// as the result is dereferenced unchecked.
std::map<std::string, std::string> searched(const std::shared_ptr<const DirectoryView>& view, const char* mask) {
  std::map<std::string, std::string> found;
  ViewSearch search = startViewSearch(view, *compileMask(mask));
  for (std::optional<FoundName> name = nextViewMatch(search); name; name = nextViewMatch(search)) {
    const ViewEntry& entry = view->entries()[static_cast<std::size_t>(name->entry)];
    EXPECT_EQ(view->dosName(entry), name->name) << mask;
    found[std::string(view->hostName(entry))] = name->name;
  }
  return found;
}

TEST(DirectoryView, GivesTheAliasesASearchMeetsAsNamingEveryEntryWould) {
  std::vector<HostEntry> entries = hugeDirectory();
  const std::map<std::string, std::string> expected = namedAllAtOnce(entries);
  const struct {
    const char* mask;
    std::size_t found;
  } cases[] = {{"ALONG*.MOD", 82}, {"ALON~1??.MOD", 0}, {"SOUND*.MOD", 99}, {"A*.MOD", 3084},
               {"ALONGC~3.MOD", 1}, {"ALONG~10.MOD", 1}, {"ALONG~41.MOD", 1}, {"SOMEOT~1.XM", 1}};
  for (const auto& c : cases) {
    // A new view for each mask, since aliases given for one mask would still be counted under the
    // next.
    auto view = std::make_shared<const DirectoryView>(buildDirectoryView(entries));
    std::map<std::string, std::string> found = searched(view, c.mask);
    EXPECT_EQ(found.size(), c.found) << c.mask;
    for (const auto& [host, name] : found) EXPECT_EQ(name, expected.at(host)) << c.mask << ": " << host;
    // Only the stems the mask could reach: never the tunes of another
    // extension, never the 60,000 names that need none.
    EXPECT_LE(view->aliasesGiven(), 3580u) << c.mask;
    for (const ViewEntry& entry : view->entries()) {
      EXPECT_EQ(view->dosName(entry), expected.at(std::string(view->hostName(entry))));
    }
    EXPECT_EQ(view->aliasesGiven(), 6580u) << c.mask;
  }
}

TEST(DirectoryView, FindsAnAliasByNameBeforeAnySearchGaveIt) {
  std::vector<HostEntry> entries = hugeDirectory();
  const std::map<std::string, std::string> expected = namedAllAtOnce(entries);
  // The ALONG and ALONGC stems compete from number 10 on. "along 9.mod" sorts last of its 40 and
  // gets ALONG~41.MOD; the ALONGC names then find 10 to 41 taken and go on from 42, so "alongc
  // 9.mod" ends at ALONG~73.MOD.
  for (const char* host : {"along 9.mod", "alongc 9.mod", "along 39.mod", "alongc 39.mod",
                           "a rather long song name 2999.mod", "some other tune 0.xm", "sound of silence 77.mod"}) {
    DirectoryView view = buildDirectoryView(entries);
    const std::string& name = expected.at(host);
    const ViewEntry* entry = lookUpEntry(view, name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(view.hostName(*entry), host) << name;
    EXPECT_EQ(view.dosName(*entry), name);
    // The index is only a hint: with whatever entry stands first, and with the right one below,
    // the answer must be the entry that bears the name.
    EXPECT_EQ(findListedEntry(view, EntryIndex{0}, name), entry) << name;
    EXPECT_EQ(findListedEntry(view, view.indexOf(*entry), name), entry) << name;
    EXPECT_LT(view.aliasesGiven(), 3600u) << name;
  }
}

// The view keeps every host name in one block, each found from where the
// next begins: names at its ends and more entries than 16 bits count.
TEST(DirectoryView, GivesBackEveryHostNameItHolds) {
  std::vector<std::string> names = {"", "a", std::string(255, 'L'), "\xff\xfe", "", "x.y", std::string(1, '\x01')};
  for (int i = 0; i < 70000; ++i) names.push_back("n" + std::to_string(i) + std::string(i % 7, '-'));
  names.push_back("");
  DirectoryViewBuilder builder;
  std::vector<HostEntry> hostEntries;
  for (const std::string& name : names) {
    builder.add(name, EntryKind::kNormalFile, false, false);
    hostEntries.push_back({name, EntryKind::kNormalFile, false, false, {}});
  }
  const DirectoryView built = std::move(builder).build();
  const DirectoryView fromEntries = buildDirectoryView(std::move(hostEntries));
  for (const DirectoryView* view : {&built, &fromEntries}) {
    ASSERT_EQ(view->entries().size(), names.size());
    // Compared by position, not through a map by host name, because the empty name occurs three
    // times.
    for (std::size_t i = 0; i < names.size(); ++i) {
      const ViewEntry& entry = view->entries()[i];
      ASSERT_EQ(view->hostName(entry), names[i]) << i;
      ASSERT_EQ(std::string_view(view->hostCName(entry)), names[i]) << i;
    }
  }
}

// Names of one family, sorted in byte order whatever they hold after what
// they share: bytes of any value, long runs alike, one name the start of
// another, differences only far behind the first bytes compared.
TEST(DirectoryView, NumbersAFamilyInByteOrderWhateverItsNamesHold) {
  std::mt19937 random(3);
  // Draws bytes from low to high until size of them are kept. Callers start at 0x01 or above,
  // since a zero byte would end the host name, and a slash cannot stand in one. The distribution
  // is over int because the standard does not allow it a character type.
  auto anyBytes = [&](std::size_t size, unsigned char low, unsigned char high) {
    std::string bytes;
    while (bytes.size() < size) {
      auto byte = static_cast<char>(std::uniform_int_distribution<int>(low, high)(random));
      if (byte != '.' && byte != '/') bytes += byte;
    }
    return bytes;
  };
  std::vector<std::vector<std::string>> tails(5);
  for (int i = 0; i < 3000; ++i) tails[0].push_back(anyBytes(i % 41, 0x01, 0xFF));
  for (int k = 0; k < 40; ++k) {
    for (char last : {'a', 'b', 'z', '\x80', '\xff'}) tails[1].push_back(std::string(k, 'x') + last);
  }
  for (int i = 0; i < 2000; ++i) tails[2].push_back(anyBytes(24, 'a', 'b'));
  for (int i = 0; i < 500; ++i) tails[3].push_back(std::string(i % 50, 'q') + std::to_string(i));
  for (int i = 0; i < 4000; ++i) tails[4].push_back(std::string(30, '#') + anyBytes(3, 0x01, 0xFF) + anyBytes(9, '0', '9'));
  for (std::size_t c = 0; c < tails.size(); ++c) {
    // The set drops tails drawn twice, such as the empty one that i % 41 yields again and again,
    // and hands the names back in byte order. Position k there is then number k + 1, whatever
    // bytes were drawn.
    std::set<std::string> unique;
    for (const std::string& tail : tails[c]) unique.insert("Sammlung " + tail + ".dat");
    std::vector<std::string> names(unique.begin(), unique.end());  // byte order
    std::vector<HostEntry> entries;
    for (const std::string& name : names) entries.push_back({name, EntryKind::kNormalFile, false, false, {}});
    std::shuffle(entries.begin(), entries.end(), random);
    std::map<std::string, std::string> given = dosNames(buildDirectoryView(std::move(entries)));
    for (std::size_t k = 0; k < names.size(); ++k) {
      ASSERT_EQ(given[names[k]], formatAlias({"SAMMLU", "DAT"}, static_cast<unsigned>(k + 1))) << "case " << c;
    }
  }
}

// Every name given is found again by it, also the aliases of big families
// of one stem, and no name that was not given: two families of one
// extension, one of a base shorter than the other's prefix, and real
// names standing where their aliases would be, or none.
TEST(DirectoryView, FindsEveryNameItGaveAndNoOther) {
  std::vector<HostEntry> entries = hugeDirectory();
  auto add = [&](std::string name) { entries.push_back({std::move(name), EntryKind::kNormalFile, false, false, {}}); };
  // One to 70 blanks, which the stem leaves out, so all 70 names share the short base AB. A blank
  // sorts before "b", so the name with the most blanks gets number 1; AB~7 is real, which moves
  // the one with 64 blanks from 7 to 8 and the last, "a b.txt", to 71.
  for (int i = 1; i <= 70; ++i) add("a" + std::string(static_cast<std::size_t>(i), ' ') + "b.txt");
  for (int i = 0; i < 100; ++i) add("abcdef long " + std::to_string(i) + ".txt");
  for (const char* real : {"AB~7.TXT", "ABCD~100.TXT"}) add(real);
  // And one with no name in its way.
  for (int i = 0; i < 100; ++i) add("long tune " + std::to_string(i) + ".s3m");
  const std::map<std::string, std::string> expected = namedAllAtOnce(entries);
  DirectoryView view = buildDirectoryView(entries);
  // Names every entry first, so that the loop after it looks up each name with all aliases in
  // place, and must get back the same entry by address.
  for (const ViewEntry& entry : view.entries()) {
    ASSERT_EQ(view.dosName(entry), expected.at(std::string(view.hostName(entry))));
  }
  for (const ViewEntry& entry : view.entries()) {
    ASSERT_EQ(findByDosName(view, view.dosName(entry)), &entry) << view.dosName(entry);
  }
  // More blanks come first in byte order; a family's numbers go round the
  // real names.
  const struct {
    const char* name;
    std::string host;
  } found[] = {{"ABCDEF~5.TXT", "abcdef long 12.txt"}, {"ABCD~101.TXT", "abcdef long 99.txt"},
               {"AB~8.TXT", "a" + std::string(64, ' ') + "b.txt"}, {"AB~71.TXT", "a b.txt"},
               {"ABCD~100.TXT", "ABCD~100.TXT"}, {"LONGTU~9.S3M", "long tune 16.s3m"},
               {"LONG~100.S3M", "long tune 99.s3m"}};
  for (const auto& f : found) {
    const ViewEntry* entry = findByDosName(view, f.name);
    ASSERT_NE(entry, nullptr) << f.name;
    EXPECT_EQ(view.hostName(*entry), f.host) << f.name;
  }
  // Near misses of names that were given: number 0, a leading zero, a number one past the last
  // (AB~72, LONG~101), a base cut to the wrong length for its digits (ABC~5, LONGT~100), another
  // family's extension, and a missing or overlong one.
  for (const char* absent : {"ARATHE~0.MOD", "ARATHE~01.MOD", "ARAT~3001.MOD", "ARA~99999.MOD", "ARATHE~2.XM",
                             "ARATHE~2", "ARATHE~2.MODX", "SOMEOT~1.MOD", "~1.XM", "SOMEOT~.XM", "SOMEOT~1X.XM",
                             "SO~12345678.XM", "AB~72.TXT", "ABCD~102.TXT", "ABC~5.TXT", "ABCDE~1.TXT",
                             "LONG~101.S3M", "LONGT~100.S3M", "LONGTU~0.S3M"}) {
    EXPECT_EQ(findByDosName(view, absent), nullptr) << absent;
  }
}

// More families than a byte or two can number: every extension its own.
TEST(DirectoryView, NamesEveryOneOfSeventyThousandFamilies) {
  std::vector<HostEntry> entries;
  for (int i = 0; i < 70000; ++i) {
    // Both are written as base 26 letters, lowest digit first: i = 27 gives "bbaaaa" and, from 27
    // / 4 = 6, "gaa". Six letters keep all 70,000 stems apart, so each family has one member and
    // number 1; four neighbouring stems share each of the 17,500 extensions.
    std::string stem, extension;
    for (int n = i, k = 0; k < 6; ++k, n /= 26) stem += static_cast<char>('a' + n % 26);
    for (int n = i / 4, k = 0; k < 3; ++k, n /= 26) extension += static_cast<char>('a' + n % 26);
    entries.push_back({stem + " long name." + extension, EntryKind::kNormalFile, false, false, {}});
  }
  const std::map<std::string, std::string> expected = namedAllAtOnce(entries);
  EXPECT_EQ(dosNames(buildDirectoryView(entries)), expected);
}

}  // namespace
}  // namespace klangix
