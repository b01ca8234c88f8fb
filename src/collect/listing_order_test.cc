#include "collect/listing_order.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(ordered(names, true),
            (std::vector<std::string>{"X.669", "T.CC", "Z.M", "A.MOD", "A-B.MOD", "B.S3M", "SONG.XM"}));
}

TEST(OrderFileList, UsesUnsignedByteOrder) {
  std::vector<std::string> names = {"\x9A" "BEL.MOD", "b.MOD", "B.MOD", "1.MOD", "\x8E.MOD", "SONG2.MOD", "SONG.MOD"};
  std::vector<std::string> expected = {"1.MOD", "B.MOD", "SONG.MOD", "SONG2.MOD", "b.MOD", "\x8E.MOD", "\x9A" "BEL.MOD"};
  EXPECT_EQ(ordered(names, false), expected);
  EXPECT_EQ(ordered(names, true), expected);  // one extension: the same order
  EXPECT_EQ(ordered({"A.XMS", "B.XM"}, false), (std::vector<std::string>{"A.XMS", "B.XM"}));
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
    std::string key = extensionFirstKey(name);
    EXPECT_EQ(nameFromExtensionFirstKey(key), name) << name;
  }
  EXPECT_EQ(extensionFirstKey("SONG.XM"), "XM SONG");
  EXPECT_EQ(extensionFirstKey("Z.M"), "M  Z");
  EXPECT_EQ(extensionFirstKey("NOTES"), "   NOTES");
}

}  // namespace
}  // namespace klangix
