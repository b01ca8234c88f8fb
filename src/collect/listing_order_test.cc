/*
 * Checks both sort orders of the file list, by 8.3 names and by host names, each with and without
 * the extension first. Two helpers build a list from plain strings, sort it and hand back the
 * names in their new order. The host name helper also checks that a slot's 8.3 name, entry and
 * host name stay together. The extension-first key is tested on its own as well, because sorting
 * by extension replaces the names by keys and has to get the same names back.
 */
#include "collect/listing_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace klangix {
namespace {

std::vector<std::string> ordered(const std::vector<std::string>& names, bool byExtension) {
  FileList list;
  for (const std::string& name : names) list.names.emplace_back(name);
  orderFileList(list, byExtension);
  std::vector<std::string> out;
  for (const FileName& name : list.names) out.push_back(name.text());
  return out;
}

TEST(OrderFileList, SortsTheWorkedExampleInBothOrders) {
  std::vector<std::string> names = {"SONG.XM", "A.MOD", "B.S3M", "X.669", "Z.M", "T.CC", "A-B.MOD"};
  EXPECT_EQ(ordered(names, false),
            (std::vector<std::string>{"A-B.MOD", "A.MOD", "B.S3M", "SONG.XM", "T.CC", "X.669", "Z.M"}));
  // A.MOD and A-B.MOD change places. As plain names "-" (0x2D) sorts before "." (0x2E), but the
  // keys are MODA and MODA-B, and the zero padding after MODA sorts before "-".
  EXPECT_EQ(ordered(names, true),
            (std::vector<std::string>{"X.669", "T.CC", "Z.M", "A.MOD", "A-B.MOD", "B.S3M", "SONG.XM"}));
}

TEST(OrderFileList, UsesUnsignedByteOrder) {
  // 0x8E and 0x9A would come first if bytes were compared as signed. Case is not folded either: b
  // (0x62) follows every capital.
  std::vector<std::string> names = {"\x9A" "BEL.MOD", "b.MOD", "B.MOD", "1.MOD", "\x8E.MOD", "SONG2.MOD", "SONG.MOD"};
  std::vector<std::string> expected = {"1.MOD", "B.MOD", "SONG.MOD", "SONG2.MOD", "b.MOD", "\x8E.MOD", "\x9A" "BEL.MOD"};
  EXPECT_EQ(ordered(names, false), expected);
  EXPECT_EQ(ordered(names, true), expected);  // one extension: the same order
  EXPECT_EQ(ordered({"A.XMS", "B.XM"}, false), (std::vector<std::string>{"A.XMS", "B.XM"}));
  // The keys are "XM B" and "XMSA": the blank that pads XM is lower than S, so the shorter
  // extension wins before the name parts are reached.
  EXPECT_EQ(ordered({"A.XMS", "B.XM"}, true), (std::vector<std::string>{"B.XM", "A.XMS"}));
  EXPECT_EQ(ordered({"A.XM", "A.MTM", "A.MOD"}, true), (std::vector<std::string>{"A.MOD", "A.MTM", "A.XM"}));
}

TEST(OrderFileList, NamesWithoutExtensionComeFirstByExtension) {
  EXPECT_EQ(ordered({"SONG.MOD", "NOTES", "A.B", "README"}, true),
            (std::vector<std::string>{"NOTES", "README", "A.B", "SONG.MOD"}));
}

TEST(ExtensionFirstKey, TurnsBackIntoExactlyTheNameItWasMadeFrom) {
  for (std::string name : {"SONG.XM", "A.MOD", "Z.M", "NOTES", "X", "A-B.MOD", "1-2.3", "\x8E\x99.\x9A",
                           "\xFF\xFF.\xFF", "ABCDEFGH.XYZ", "~1.A", "A.1", "MODA.MOD"}) {
    // A key drops the dot and keeps the extension in its first three bytes, so MODA.MOD becomes
    // MODMODA and can still be split without doubt.
    std::string key = extensionFirstKey(name);
    EXPECT_EQ(nameFromExtensionFirstKey(key), name) << name;
  }
  EXPECT_EQ(extensionFirstKey("SONG.XM"), "XM SONG");
  EXPECT_EQ(extensionFirstKey("Z.M"), "M  Z");
  EXPECT_EQ(extensionFirstKey("NOTES"), "   NOTES");
}

// Host names (UTF-8) in list order; each slot's 8.3 name must move with it.
std::vector<std::string> orderedByHost(const std::vector<std::string>& hostNames, bool byExtension) {
  FileList list;
  for (std::size_t i = 0; i < hostNames.size(); ++i) {
    // Name and entry both carry the starting position i, so after the sort each slot tells which
    // host name it has to stand beside.
    list.names.emplace_back("N" + std::to_string(i), EntryIndex{static_cast<std::uint32_t>(i)});
    list.hostNames.push_back(hostNames[i]);
  }
  orderByHostNames(list, byExtension);
  std::vector<std::string> out;
  for (std::size_t k = 0; k < list.names.size(); ++k) {
    std::size_t was = static_cast<std::uint32_t>(list.names[k].entry);
    EXPECT_EQ(list.names[k].text(), "N" + std::to_string(was));
    EXPECT_EQ(list.hostNames[k], hostNames[was]);
    out.push_back(list.hostNames[k]);
  }
  return out;
}

TEST(OrderByHostNames, UpperCasesAsCodePage437AndBreaksTiesByTheBytes) {
  const std::string upperUmlaut = "\xC3\x84rger.xm";  // Ä, 0x8E after every ASCII letter
  const std::string lowerUmlaut = "\xC3\xA4rger.xm";  // ä, upper-cased to Ä
  // U+0142 gets the order value 0x100 + 0x142 = 0x242, above every code page 437 byte.
  const std::string outside = "\xC5\x82" "ad.xm";      // ł: no code page 437 byte
  // The byte 0xFF never occurs in UTF-8, so it gets 0x110100 + 0xFF, which lies above the value of
  // every code point.
  const std::string notUtf8 = "\xFF" "ad.xm";
  std::vector<std::string> names = {notUtf8, outside,   lowerUmlaut, "zebra.xm", upperUmlaut, "song.mod",
                                    "Song.mod", "SONG2.mod", "a b.mod", "Tune.it",  "tune.mptm", "NOTES"};
  EXPECT_EQ(orderedByHost(names, false),
            (std::vector<std::string>{"a b.mod", "NOTES", "Song.mod", "song.mod", "SONG2.mod", "Tune.it", "tune.mptm",
                                      "zebra.xm", upperUmlaut, lowerUmlaut, outside, notUtf8}));
  // By what follows the last dot: no extension first, IT before MOD before
  // MPTM before XM.
  EXPECT_EQ(orderedByHost(names, true),
            (std::vector<std::string>{"NOTES", "Tune.it", "a b.mod", "Song.mod", "song.mod", "SONG2.mod", "tune.mptm",
                                      "zebra.xm", upperUmlaut, lowerUmlaut, outside, notUtf8}));
  // Only the last dot counts: MOD sorts before XM. Split at the first dot, "mod.xm" would come
  // before "tar.mod" and turn the order round.
  EXPECT_EQ(orderedByHost({"b.tar.mod", "a.mod.xm"}, true), (std::vector<std::string>{"b.tar.mod", "a.mod.xm"}));
  // The 0 that ends the extension MO is lower than the D of MOD, so b.mo leads although its name
  // part is the later one.
  EXPECT_EQ(orderedByHost({"b.mo", "a.mod"}, true), (std::vector<std::string>{"b.mo", "a.mod"}));
}

}  // namespace
}  // namespace klangix
