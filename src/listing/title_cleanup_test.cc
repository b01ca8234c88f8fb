/*
 * Runs cleanTitle over tables of raw and expected bytes, with umlaut spelling on and off, to pin
 * down the order of its passes.
 */
#include "listing/title_cleanup.h"

#include <gtest/gtest.h>

namespace klangix {
namespace {

using namespace std::string_literals;

TEST(CleanTitle, TrimsFillThenRemovesControlBytes) {
  // The ends are trimmed once, before control bytes go: in " \x1b Dreams" the trim stops at 0x1B,
  // so the blank behind it stays.
  const struct {
    std::string raw;
    std::string clean;
  } cases[] = {
      {"", ""},
      {std::string(20, '\0'), ""},
      {"\0 \t\xFF\0"s, ""},
      {"\0\0  Dreams \0\0"s, "Dreams"},
      {"\tDreams\xFF", "Dreams"},
      {" \x1b Dreams", " Dreams"},
      {"Dreams \x1a", "Dreams "},
      {"Dreams\0\x1a"s, "Dreams\0"s},
      {"A\0B"s, "A\0B"s},
      {"A\r\nB", "AB"},
      {"\x01 \x01", " "},
      {"\x01\x02\x07\x08\x0a\x0d\x10\x11\x1a\x1b", ""},
      {"\x03\x04\x0b\x0c\x1f\x7f", "\x03\x04\x0b\x0c\x1f\x7f"},
      {"\x1b[31mRed\x1b[0m", "[31mRed[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanTitle(c.raw, false), c.clean) << c.raw;
    EXPECT_EQ(cleanTitle(c.raw, true), c.clean) << c.raw;  // nothing to spell out
  }
}

TEST(CleanTitle, SpellsUmlautsOutOnlyWhenAsked) {
  // Literals are split before an "e" or "b" that would otherwise be read as one more hex digit.
  const struct {
    std::string raw;
    std::string spelled;
  } cases[] = {
      {"Gr\x94\xE1" "e", "Groesse"},
      {"\x9A" "bel", "Uebel"},
      {"M\x81ller", "Mueller"},
      {"\x84\x94\x81\x8E\x99\x9A\xE1", "aeoeueAeOeUess"},
      {"caf\x82", "caf\x82"},
      {"\x85\x8A", "\x85\x8A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanTitle(c.raw, true), c.spelled) << c.raw;
    EXPECT_EQ(cleanTitle(c.raw, false), c.raw) << c.raw;
  }
  // Each of the 36 letters becomes two bytes, so a cleaned title can be longer than the raw one.
  EXPECT_EQ(cleanTitle(std::string(36, '\x84'), true).size(), 72u);
}

}  // namespace
}  // namespace klangix
