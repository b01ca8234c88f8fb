#pragma once

#include <string>
#include <string_view>

namespace klangix {

// Zero bytes, blanks, tabs and 0xFF: fill of fixed-width title fields,
// removed at the two ends only.
inline constexpr std::string_view kTitleTrimSet{"\x00\x20\x09\xFF", 4};
// Control bytes that would break a list line or a caller's terminal (CR,
// LF, end-of-file 0x1A, ESC among them), removed wherever they stand.
inline constexpr std::string_view kTitleRemoveSet{"\x01\x02\x07\x08\x0A\x0D\x10\x11\x1A\x1B", 10};

struct UmlautSpelling {
  char letter;
  std::string_view spelling;
};
inline constexpr UmlautSpelling kUmlautSpellings[] = {
    {'\x84', "ae"},  // ä
    {'\x94', "oe"},  // ö
    {'\x81', "ue"},  // ü
    {'\x8E', "Ae"},  // Ä
    {'\x99', "Oe"},  // Ö
    {'\x9A', "Ue"},  // Ü
    {'\xE1', "ss"},  // ß
};

// Trims the end, then the start, then removes control bytes, then (with
// avoidUmlauts) spells the German letters out. Cannot fail.
std::string cleanTitle(std::string_view rawTitle, bool avoidUmlauts);

}  // namespace klangix
