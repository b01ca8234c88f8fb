/*
 * Checks the merge of an old list into a new one bottom up: how a list's lines split into head and
 * blocks, then the sort key, then the plan that matches blocks with directory entries. Each step
 * leans on the one before it, as the plan names blocks by their index in the parsed list and finds
 * their places by the sort key. The tests build lists, entries and file lists in memory, so no
 * listing is read from disk. Bytes outside ASCII are written as escapes, because the same letter
 * is tested both in code page 437 and in UTF-8.
 */
#include "listing/listing_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failure.h"
#include "collect/listing_order.h"

namespace klangix {
namespace {

using namespace std::string_literals;

// An arbitrary value handed to the constructor; the NUL test expects the failure to carry it back
// unchanged.
constexpr Location kAt{99};

// Copies the names, since the views that name() returns point into the list's own bytes.
std::vector<std::string> namesOf(const OldListing& old) {
  std::vector<std::string> names;
  for (std::size_t b = 0; b < old.blockCount(); ++b) names.emplace_back(old.name(b));
  return names;
}

// The two box character rows take different paths: CD CD is not valid UTF-8, so its bytes are
// judged as code page 437, where CD is no letter. E2 95 90 is valid UTF-8 and is judged as one
// character; taken byte by byte, E2 would pass for a letter. The last two rows sit on either side
// of the 255-byte limit.
TEST(OldListing, TellsFileLinesByTheirShape) {
  const struct {
    std::string line;
    std::string name;  // empty: no file line
  } cases[] = {
      {"TUNE.MOD       Mein Lied (4 Kan\x84le)", "TUNE.MOD"},
      {"readme.txt\tthe rules", "readme.txt"},
      {"ALONE.ZIP", "ALONE.ZIP"},
      {"\"My Song.mod\" with blanks", "My Song.mod"},
      {"\"\" nothing quoted", ""},
      {"\"unclosed name", ""},
      {" continued", ""},
      {"\tcontinued", ""},
      {"|continued", ""},
      {"; a note", ""},
      {"-----", ""},
      {"=====", ""},
      {"*** 1995 ***", ""},  // its first word holds no letter or digit
      {"", ""},
      {"\x8E" "RGER.ZIP  a code page 437 letter", "\x8E" "RGER.ZIP"},
      {"\xCD\xCD\xCD\xCD\xCD code page 437 box characters", ""},
      {"\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 UTF-8 box characters", ""},
      {"Gr\xC3\xBC\xC3\x9F" "e.xm UTF-8 letters", "Gr\xC3\xBC\xC3\x9F" "e.xm"},
      {"\xCE\xA9 a Greek letter in UTF-8", "\xCE\xA9"},
      {"A\x01" "B.ZIP a control byte", ""},
      {"\x0C" "FORMFEED", ""},
      {std::string(255, 'a') + " longest", std::string(255, 'a')},
      {std::string(256, 'a') + " too long", ""},
  };
  for (const auto& c : cases) {
    // With its line end supplied, the line is stored as given, so the head can be compared byte
    // for byte where no block begins.
    OldListing old(c.line + "\r\n", kAt);
    if (c.name.empty()) {
      EXPECT_EQ(old.blockCount(), 0u) << c.line;
      EXPECT_EQ(old.head(), c.line + "\r\n");
    } else {
      ASSERT_EQ(old.blockCount(), 1u) << c.line;
      EXPECT_EQ(old.name(0), c.name);
      EXPECT_EQ(old.head(), "");
    }
  }
}

TEST(OldListing, KeepsEveryByteInItsHeadAndBlocks) {
  const std::string head = "; Musik-Bereich\r\n=============\r\n\r\n";
  const std::string first = "A.ZIP  Archiv\r\n";
  // Mixes a bare LF with CR LF and ends in an empty line: what goes with a block must come back
  // with the line ends it had.
  const std::string firstFollowing = " zweite Zeile\n\t| dritte\r\n; Notiz\r\n-----\r\n\r\n";
  const std::string second = "B.TXT  Text\n";
  const std::string secondFollowing = "|Ende ohne Zeilenende";
  OldListing old(head + first + firstFollowing + second + secondFollowing, kAt);
  EXPECT_EQ(old.head(), head);
  ASSERT_EQ(namesOf(old), (std::vector<std::string>{"A.ZIP", "B.TXT"}));
  EXPECT_EQ(old.fileLine(0), first);
  EXPECT_EQ(old.following(0), firstFollowing);
  EXPECT_EQ(old.fileLine(1), second);
  // The last line gets the line end it lacked.
  EXPECT_EQ(old.following(1), secondFollowing + "\r\n");
  EXPECT_EQ(old.endMark(), "");
}

TEST(OldListing, HoldsAnEndOfFileMarkApartAndRefusesANul) {
  OldListing marked("A.ZIP  Archiv\r\n\x1a", kAt);
  EXPECT_EQ(marked.following(0), "");
  EXPECT_EQ(marked.endMark(), "\x1a");
  // The mark is taken off before the last line is checked for its line end. The other way round,
  // CR LF would land behind the mark and it would no longer be the last byte.
  OldListing unended("A.ZIP  Archiv\x1a", kAt);
  EXPECT_EQ(unended.fileLine(0), "A.ZIP  Archiv\r\n");
  EXPECT_EQ(unended.endMark(), "\x1a");
  OldListing empty("", kAt);
  EXPECT_EQ(empty.head(), "");
  EXPECT_EQ(empty.blockCount(), 0u);
  try {
    // The s suffix keeps the bytes after the NUL; a plain literal would end there and the
    // constructor would see a valid list.
    OldListing binary("A.ZIP\r\n\0B.ZIP\r\n"s, kAt);
    FAIL() << "a NUL byte was taken";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.failureNumber, kFailureInvalidData);
    EXPECT_EQ(failure.location, kAt);
  }
}

// The key any name is ordered by puts the area's own names exactly where
// the file list's order puts them.
TEST(ListingOrderKey, AgreesWithTheOrderOfTheFileList) {
  const std::vector<std::string> dosNames = {"TUNE.MOD", "TUNE",    "TUNE2.MOD", "A.XM",   "B.MO",  "B.MOD",
                                             "\x8E" "RA.S3M", "Z.669", "_X.MOD",   "TUNE.M", "~1.XM", "AB.C"};
  // Paired by index with the 8.3 names above, so both lists must keep the same length and order.
  const std::vector<std::string> hostNames = {"tune.mod", "Tune",  "TUNE2.mod", "a.xm", "b.mo",
                                              "B.MOD",    "\xC3\x84ra.s3m", "z.669", "_x.mod", "tune.m",
                                              "\xE2\x82\xAC.xm", "ab.c"};
  for (bool byExtension : {false, true}) {
    FileList byDos;
    for (const std::string& name : dosNames) byDos.names.emplace_back(name);
    orderFileList(byDos, byExtension);
    std::vector<std::string> expected;
    for (const FileName& name : byDos.names) expected.push_back(name.text());
    std::vector<std::string> keyed = dosNames;
    // Compares key first and name second, as planMerge does. Its binary search for a kept block's
    // slot needs the file list sorted by exactly this order; if the two differed, blocks could
    // land in the wrong place.
    std::sort(keyed.begin(), keyed.end(), [&](const std::string& a, const std::string& b) {
      return std::pair(listingOrderKey(a, false, byExtension), a) < std::pair(listingOrderKey(b, false, byExtension), b);
    });
    EXPECT_EQ(keyed, expected) << "8.3 names, by extension: " << byExtension;

    FileList byHost;
    for (std::size_t i = 0; i < hostNames.size(); ++i) {
      byHost.names.emplace_back(dosNames[i]);
      byHost.hostNames.push_back(hostNames[i]);
    }
    orderByHostNames(byHost, byExtension);
    keyed = hostNames;
    std::sort(keyed.begin(), keyed.end(), [&](const std::string& a, const std::string& b) {
      return std::pair(listingOrderKey(a, true, byExtension), a) < std::pair(listingOrderKey(b, true, byExtension), b);
    });
    EXPECT_EQ(keyed, byHost.hostNames) << "host names, by extension: " << byExtension;
  }
  // Any other name in the 8.3 order: letter case aside, a longer extension
  // after the one it begins with.
  EXPECT_LT(listingOrderKey("readme.txt", false, false), listingOrderKey("TUNE.MOD", false, false));
  // MOD sorts before MODX although Z comes after A: the extension decides first.
  EXPECT_LT(listingOrderKey("Z.MOD", false, true), listingOrderKey("a.modx", false, true));
  // With equal extensions the names decide, and case-blind: in plain byte order "a" would follow
  // "B".
  EXPECT_LT(listingOrderKey("a.mod", false, true), listingOrderKey("B.MOD", false, true));
}

// Makes plain files; the directory SUB is therefore spelled out in the test below.
HostEntry file(std::string name) { return HostEntry{std::move(name), EntryKind::kNormalFile, false, false, {}}; }

TEST(PlanMerge, MatchesBlocksWithEntriesByEitherNameInEitherSpelling) {
  DirectoryView view = buildDirectoryView({file("TUNE.MOD"), file("The Long Song.xm"), file("Gr\xC3\xBC" "n.zip"),
                                           file("readme.txt"), HostEntry{"SUB", EntryKind::kDirectory, false, false, {}},
                                           file("OUTSIDE.S3M")});
  FileList fileList;
  // planMerge needs the file list in listing order. These two names stand in the same order by 8.3
  // name and by host name, so one list serves both passes of the loop.
  fileList.names = {FileName("THELON~1.XM"), FileName("TUNE.MOD")};
  fileList.hostNames = {"The Long Song.xm", "TUNE.MOD"};
  // The expectations below rest on these two generated aliases; stopping here tells a changed
  // alias apart from a wrong plan.
  ASSERT_NE(findByDosName(view, "THELON~1.XM"), nullptr);
  ASSERT_NE(findByDosName(view, "GR\x9AN.ZIP"), nullptr);
  // Block 5 shows the look-up's fallback: its UTF-8 bytes match neither a host name nor an 8.3
  // name, but converted to code page 437 they give GR\x9AN.ZIP, the entry that block 4 names too.
  std::string bytes =
      "tune.mod  alt\r\n"                   // 0: 8.3 name in other letter case -> slot 1
      " zweite Zeile\r\n"
      "\"The Long Song.xm\" host name\r\n"  // 1: host name -> slot 0
      "THELON~1.XM  its alias\r\n"          // 2: alias -> slot 0, joined
      "README.TXT  text\r\n"                // 3: other file, by its 8.3 name
      "Gr\x81n.zip  cp437 spelling\r\n"     // 4: host name in code page 437
      "GR\xC3\x9CN.ZIP  UTF-8 8.3 name\r\n" // 5: 8.3 name in UTF-8, joined with 4
      "sub  a directory\r\n"                // 6
      "OUTSIDE.S3M outside the mask\r\n"    // 7
      "GONE.MOD  gone\r\n"                  // 8
      " its line\r\n"
      "Tune.Mod  twice\r\n";                // 9: joined with 0
  OldListing old(bytes, kAt);
  // Twelve lines make ten blocks, as the two that start with a blank belong to blocks 0 and 8.
  ASSERT_EQ(old.blockCount(), 10u);
  // The flag changes the names used for sorting, not the matching, so both passes expect the same
  // plan.
  for (bool hostNames : {false, true}) {
    MergePlan plan = planMerge(old, view, fileList, hostNames, false);
    EXPECT_EQ(plan.ofSlot[0], (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(plan.ofSlot[1], (std::vector<std::uint32_t>{0, 9}));
    // The gone one, and the file lines of 2, 5 and 9.
    EXPECT_EQ(plan.removed, 4u);
    ASSERT_EQ(plan.kept.size(), 4u);
    std::vector<std::vector<std::uint32_t>> kept;
    std::vector<std::size_t> before;
    for (const MergePlan::Kept& k : plan.kept) {
      kept.push_back(k.blocks);
      before.push_back(k.beforeSlot);
    }
    // By the names they carry: "Grün.zip", "OUTSIDE.S3M", "README.TXT",
    // "sub", among "THELON~1.XM" (or "The Long Song.xm") and "TUNE.MOD".
    EXPECT_EQ(kept, (std::vector<std::vector<std::uint32_t>>{{4, 5}, {7}, {3}, {6}}));
    // G, O, R and S all sort before the T of slot 0, so the four share one position and their
    // order in `kept` alone tells them apart.
    EXPECT_EQ(before, (std::vector<std::size_t>{0, 0, 0, 0}));
  }
  // The fresh line replaces the file lines of both blocks. Block 0 adds its continuation line, and
  // block 9, which has none, adds nothing.
  EXPECT_EQ(joinedBlocks(old, std::vector<std::uint32_t>{0, 9}, "FRESH\r\n"), "FRESH\r\n zweite Zeile\r\n");
}

}  // namespace
}  // namespace klangix
