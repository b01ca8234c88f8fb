/*
 * Checks the bytes of a single list record by writing it through the real file path and reading
 * the file back. Two helpers each make a list in a fresh temporary directory, write one record,
 * close the file, put it in place and return what FILES.BBS then holds. The tests compare that
 * with literal bytes, first for code page 437 and the record layouts, then for host names and
 * UTF-8. Host names pass through listedHostName before a helper sees them, since writing a record
 * neither quotes nor converts its name.
 */
#include "listing/listing_writer.h"

#include "base/texts.h"

#include <optional>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "test_support/temp_dir.h"

namespace klangix {
namespace {

using namespace std::string_literals;
using testing::TempDir;

// The title is written as given, with no cleanup, and avoidUmlauts shows only in the suffix chosen
// here: the record's text is built from channelSuffix and never looks at the flag itself.
std::string recordOf(const std::string& name, const std::string& title, int channels,
                     bool omitChannels, bool avoidUmlauts) {
  TempDir dir;
  forgetDirectoryViews();
  const ListingLocations at{.failed = Location{1}, .taken = Location{2}, .replaced = Location{3}};
  FileHandle listing = createListing(dir.dosPath() + "FILES.BBS", at);
  RecordOptions options{omitChannels, avoidUmlauts, avoidUmlauts ? texts::kChannelSuffixWithoutUmlauts : texts::kChannelSuffix};
  writeRecord(listing, name, ModuleInfo{title, static_cast<std::uint8_t>(channels)}, options);
  // Closed before it is put in place, the order writeListing keeps too; the read below needs the
  // list under its final name.
  closeFile(listing, Location{1});
  putListingInPlace(at);
  return dir.read("FILES.BBS");
}

TEST(WriteRecord, WritesTheThreeLayouts) {
  // Titles and lines are std::string, so that the case with a NUL keeps its full length. Blanks
  // are trimmed only where no channel count follows: "Dreams " keeps its blank before " (8", while
  // "   " with 0 channels loses the title and the name's padding with it. A title of one blank is
  // not empty, so 7 blanks of padding, the title and the blank before the bracket make the 9
  // expected.
  const struct {
    const char* name;
    std::string title;
    int channels;
    bool k, u;
    std::string line;
  } cases[] = {
      {"SONG.XM", "Dreams", 8, false, false, "SONG.XM        Dreams (8 Kan\x84le)\r\n"},
      {"SONG.XM", "Dreams", 8, false, true, "SONG.XM        Dreams (8 Kanaele)\r\n"},
      {"SONG.XM", "", 8, false, false, "SONG.XM        (8 Kan\x84le)\r\n"},
      {"SONG.XM", "Dreams", 8, true, false, "SONG.XM        Dreams\r\n"},
      {"SONG.XM", "Dreams ", 8, false, false, "SONG.XM        Dreams  (8 Kan\x84le)\r\n"},
      {"SONG.XM", "Dreams", 255, false, false, "SONG.XM        Dreams (255 Kan\x84le)\r\n"},
      {"TUNE.MOD", "Mein Lied", 0, false, false, "TUNE.MOD       Mein Lied\r\n"},
      {"TUNE.S3M", "", 0, false, false, "TUNE.S3M\r\n"},
      {"TUNE.S3M", "   ", 0, false, false, "TUNE.S3M\r\n"},
      {"TUNE.S3M", " ", 4, false, false, "TUNE.S3M" + std::string(9, ' ') + "(4 Kan\x84le)\r\n"},
      {"TUNE.S3M", "A\0"s, 0, false, false, "TUNE.S3M       A\0\r\n"s},
      {"TUNE.S3M", "A\t \xFF "s, 0, false, false, "TUNE.S3M       A\t \xFF\r\n"s},
      {"ABCDEFGH.XYZ", "T", 1, false, false, "ABCDEFGH.XYZ   T (1 Kan\x84le)\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recordOf(c.name, c.title, c.channels, c.k, c.u), c.line) << c.line;
  }
}

TEST(WriteRecord, FirstWorkedExampleByteForByte) {
  // Spelt in numbers, so that neither a string escape nor the suffix constant can hide a changed
  // byte. The 34 bytes are 15 for the name field, 6 for the title, 11 for " (8 Kanäle)" with its
  // umlaut as the one byte 0x84, and 2 for CR LF.
  const unsigned char expected[] = {0x53, 0x4F, 0x4E, 0x47, 0x2E, 0x58, 0x4D, 0x20, 0x20, 0x20,
                                    0x20, 0x20, 0x20, 0x20, 0x20, 0x44, 0x72, 0x65, 0x61, 0x6D,
                                    0x73, 0x20, 0x28, 0x38, 0x20, 0x4B, 0x61, 0x6E, 0x84, 0x6C,
                                    0x65, 0x29, 0x0D, 0x0A};
  std::string line = recordOf("SONG.XM", "Dreams", 8, false, false);
  EXPECT_EQ(line, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  EXPECT_EQ(line.size(), 34u);
}

// The name must come in already spelt in the given encoding, while title and suffix come in code
// page 437 and are converted as the record is built.
std::string lineOf(const std::string& name, const std::string& title, int channels, ListEncoding encoding) {
  TempDir dir;
  forgetDirectoryViews();
  const ListingLocations at{.failed = Location{1}, .taken = Location{2}, .replaced = Location{3}};
  FileHandle listing = createListing(dir.dosPath() + "FILES.BBS", at);
  RecordOptions options{false, false, texts::kChannelSuffix, true, encoding};
  writeRecord(listing, name, ModuleInfo{title, static_cast<std::uint8_t>(channels)}, options);
  closeFile(listing, Location{1});
  putListingInPlace(at);
  return dir.read("FILES.BBS");
}

// Host names (UTF-8) against the lines they give in code page 437 and in
// UTF-8; "" for no line. Under 15 columns the field is as wide as ever,
// from 15 on one blank follows; the width counts characters, not bytes.
TEST(WriteRecord, NamesFilesAsTheHostListsThem) {
  const std::string sixty = std::string(56, 'x') + ".mod";
  // Some literals are split after a hex escape because the escape would otherwise take a following
  // "b", "d" or "e" as another digit.
  const struct {
    std::string host;
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"TUNE.MOD", "TUNE.MOD       T (4 Kan\x84le)\r\n", "TUNE.MOD       T (4 Kan\xC3\xA4le)\r\n"},
      {"tune.mod", "tune.mod       T (4 Kan\x84le)\r\n", "tune.mod       T (4 Kan\xC3\xA4le)\r\n"},
      {"abcdefghij.mod", "abcdefghij.mod T (4 Kan\x84le)\r\n", "abcdefghij.mod T (4 Kan\xC3\xA4le)\r\n"},
      {"abcdefghijk.mod", "abcdefghijk.mod T (4 Kan\x84le)\r\n", "abcdefghijk.mod T (4 Kan\xC3\xA4le)\r\n"},
      {sixty, sixty + " T (4 Kan\x84le)\r\n", sixty + " T (4 Kan\xC3\xA4le)\r\n"},
      {"the fall.xm", "\"the fall.xm\"  T (4 Kan\x84le)\r\n", "\"the fall.xm\"  T (4 Kan\xC3\xA4le)\r\n"},
      // 12 characters and the quotes: 14 columns; 13 and the quotes: 15.
      {"ab cdefgh.xm", "\"ab cdefgh.xm\" T (4 Kan\x84le)\r\n", "\"ab cdefgh.xm\" T (4 Kan\xC3\xA4le)\r\n"},
      {"ab cdefghi.xm", "\"ab cdefghi.xm\" T (4 Kan\x84le)\r\n", "\"ab cdefghi.xm\" T (4 Kan\xC3\xA4le)\r\n"},
      {" lead.mod", "\" lead.mod\"    T (4 Kan\x84le)\r\n", "\" lead.mod\"    T (4 Kan\xC3\xA4le)\r\n"},
      {"Gr\xC3\xBC\xC3\x9F" "e.xm", "Gr\x81\xE1" "e.xm       T (4 Kan\x84le)\r\n",
       "Gr\xC3\xBC\xC3\x9F" "e.xm       T (4 Kan\xC3\xA4le)\r\n"},
      {"a\xC2\xA0" "b.mod", "a\xFF" "b.mod        T (4 Kan\x84le)\r\n", "a\xC2\xA0" "b.mod        T (4 Kan\xC3\xA4le)\r\n"},
      {"\xC5\x82\xC3\xB3" "d\xC5\xBA.mod", "", "\xC5\x82\xC3\xB3" "d\xC5\xBA.mod       T (4 Kan\xC3\xA4le)\r\n"},
      {"\xE2\x99\xAA.mod", "", "\xE2\x99\xAA.mod          T (4 Kan\xC3\xA4le)\r\n"},  // the glyph of 0x0D
      {"a\tb.mod", "", ""},
      {"a\rb.mod", "", ""},
      {"a\x7F" "b.mod", "", ""},
      {"a\"b.mod", "", ""},
      {"a\xC2\x85" "b.mod", "", ""},      // NEL
      {"a\xE2\x80\xA8" "b.mod", "", ""},  // line separator
      {"a\xE2\x80\xA9" "b.mod", "", ""},  // paragraph separator
      {"a\xFF" "b.mod", "", ""},           // no UTF-8
      {"a\xC3.mod", "", ""},               // cut short
      {"a\xED\xA0\x80.mod", "", ""},      // a surrogate
  };
  for (const auto& c : cases) {
    for (ListEncoding encoding : {ListEncoding::kCp437, ListEncoding::kUtf8}) {
      const std::string& expected = encoding == ListEncoding::kCp437 ? c.cp437 : c.utf8;
      std::optional<std::string> listed = listedHostName(c.host, encoding);
      if (expected.empty()) {
        EXPECT_EQ(listed, std::nullopt) << c.host;
        continue;
      }
      // Ends the test here on an empty result, since the next line dereferences it.
      ASSERT_TRUE(listed) << c.host;
      EXPECT_EQ(lineOf(*listed, "T", 4, encoding), expected) << c.host;
    }
  }
}

// The whole line in UTF-8 is the code page 437 line decoded: titles keep
// their bytes below 0x80, 0xFF becomes U+00A0; an 8.3 name is decoded
// before it is written.
TEST(WriteRecord, InUtf8EveryLayoutIsTheCodePage437LineDecoded) {
  // The name takes 7 columns but 8 bytes in UTF-8, and still gets 8 blanks.
  EXPECT_EQ(lineOf(inListEncoding("K\x94LN.XM", ListEncoding::kUtf8), "K\x94ln\xFF", 8, ListEncoding::kUtf8),
            "K\xC3\xB6LN.XM        K\xC3\xB6ln\xC2\xA0 (8 Kan\xC3\xA4le)\r\n");
  EXPECT_EQ(lineOf("A.XM", "", 8, ListEncoding::kUtf8), "A.XM           (8 Kan\xC3\xA4le)\r\n");
  // Only the two blanks at the end go; the one before 0x01 stays.
  EXPECT_EQ(lineOf("A.S3M", "\xE1 \x01  ", 0, ListEncoding::kUtf8), "A.S3M          \xC3\x9F \x01\r\n");
  // At 15 columns the name is followed by one blank, which the trimming removes again as there is
  // no title.
  EXPECT_EQ(lineOf("a long name.s3m", "", 0, ListEncoding::kUtf8), "a long name.s3m\r\n");
}

}  // namespace
}  // namespace klangix
