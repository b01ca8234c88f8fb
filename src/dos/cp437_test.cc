/*
 * Checks upper-casing, display conversion and the strict and lenient ways back from UTF-8, with
 * whole-range loops where a byte range is small enough to cover.
 */
#include "dos/cp437.h"

#include <gtest/gtest.h>

namespace klangix {
namespace {

TEST(ToUpperCp437, MapsAsciiLettersAndSevenAccentedLettersOnly) {
  const std::pair<unsigned char, unsigned char> changed[] = {
      {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90},
      {0xA4, 0xA5}, {0x86, 0x8F}, {0x87, 0x80},
  };
  // Goes through all 256 bytes, so a byte that changes without being listed fails as well.
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<unsigned char>(b);
    unsigned char expected = byte;
    if (byte >= 'a' && byte <= 'z') expected = static_cast<unsigned char>(byte - 0x20);
    for (auto [from, to] : changed) {
      if (byte == from) expected = to;
    }
    EXPECT_EQ(toUpperCp437(byte), expected) << "byte " << b;
  }
  EXPECT_EQ(toUpperCp437(std::string("c:\\m\x81sik\xE1", 9)), std::string("C:\\M\x9ASIK\xE1", 9));
}

TEST(Cp437ToUtf8, ShowsTheGlyphsOfTheUpperHalf) {
  EXPECT_EQ(cp437ToUtf8("\x84\x94\x81\x8E\x99\x9A\xE1"), "äöüÄÖÜß");
  EXPECT_EQ(cp437ToUtf8("\xCD\xB3\xDB\xFF"), "═│█\u00A0");
  EXPECT_EQ(cp437ToUtf8("plain"), "plain");
}

TEST(Utf8ToCp437, RoundTripsEveryByteAndRejectsWhatItCannotHold) {
  std::string all;
  // Starts at 1 because utf8ToCp437 uses 0 as its mark for an unmappable character and would
  // return none.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(utf8ToCp437(cp437ToUtf8(all)), all);
  // The literal is split because "\xE1e" would take the "e" as another hex digit.
  EXPECT_EQ(utf8ToCp437("Größe"), "Gr\x94\xE1" "e");
  EXPECT_EQ(utf8ToCp437("日本"), std::nullopt);       // outside code page 437
  EXPECT_EQ(utf8ToCp437("\xC3"), std::nullopt);       // cut short
  EXPECT_EQ(utf8ToCp437("\xC0\xAF"), std::nullopt);   // overlong
  EXPECT_EQ(utf8ToCp437("\xED\xA0\x80"), std::nullopt);  // surrogate
  // The three UTF-8 bytes of the character become a single "?".
  EXPECT_EQ(utf8ToCp437Replacing("a日b", '?'), "a?b");
}

}  // namespace
}  // namespace klangix
