/*
 * Table-driven tests for name validation, mask matching, alias forming and alias sequences.
 * Expected values are written out for the DOS rules, while the sequence and the upper-casing
 * variant are checked against the simpler function that should give the same result.
 */
#include "dos/dos_name.h"

#include <gtest/gtest.h>

#include <cctype>

#include "dos/cp437.h"

namespace klangix {
namespace {

// The cases sit on both sides of each limit: eight and nine name bytes, three and four of
// extension, a dot with nothing after or before it, and bytes above 0x7F, which are allowed.
TEST(IsValidDosName, AcceptsEightDotThreeOnly) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"SONG.MOD", true},     {"A", true},          {"ABCDEFGH.XYZ", true}, {"A-B_(1)~.{}", true},
      {"\x8E\xE1.MOD", true}, {"NAME", true},       {"ABCDEFGHI.MOD", false}, {"A.MODS", false},
      {"A.", false},          {".MOD", false},      {"A.B.C", false},       {"song.mod", false},
      {"MY SONG.XM", false},  {"A+B.MOD", false},   {"", false},            {"A\x01.MOD", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidDosName(c.name), c.valid) << c.name;
}

TEST(MaskMatches, FollowsTheDosWildcardRules) {
  const struct {
    const char* mask;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "SONG.MOD", true},      {"*.*", "NOTES", true},          {"*.XM", "A.XM", true},
      {"*.XM", "A.XMZ", false},       {"*.xm", "A.XM", true},          {"SONG?.MOD", "SONG.MOD", true},
      {"SONG?.MOD", "SONG1.MOD", true}, {"SONG?.MOD", "SONG12.MOD", false}, {"*", "NOTES", true},
      {"*", "SONG.MOD", false},       {"S*X.MOD", "SONG.MOD", true},   {"SONGLONGER.MOD", "SONGLONG.MOD", true},
      {"*.MODULE", "A.MOD", true},    {"FILES.BBS", "FILES.BBS", true}, {"FILES.BBS", "FILES.BB", false},
      {"?.*", "A.MOD", true},         {"?.*", "AB.MOD", false},        {"*.M?D", "X.MOD", true},
  };
  for (const auto& c : cases) {
    std::optional<CompiledMask> mask = compileMask(c.mask);
    // ASSERT rather than EXPECT, since the next line dereferences the mask.
    ASSERT_TRUE(mask) << c.mask;
    EXPECT_EQ(maskMatches(*mask, c.name), c.matches) << c.mask << " on " << c.name;
  }
}

// Each mask has a second dot or a byte that no name may hold, such as a blank, "+" or a control
// byte. Wildcards elsewhere in the mask do not save it.
TEST(CompileMask, RejectsMasksThatCanMatchNothing) {
  for (const char* mask : {"A.B.C", "*.*.*", "MY SONG.*", "A+B.*", "\t*.*", "*.M\x01"}) {
    EXPECT_FALSE(compileMask(mask)) << mask;
  }
}

// Made from the one before, each alias is the one formed anew, across
// every change of the number's length and of the base kept.
TEST(Alias, ASequenceGivesTheAliasOfEachNumberInTurn) {
  // The stems cover a full six-byte base, a base ending in digits that a carry must not touch, and
  // an empty base or extension.
  const AliasStem stems[] = {{"SONGNU", "DAT"}, {"AB12", "MOD"}, {"A", ""}, {"", "X"}, {"_", ""}};
  // Each start lies five short of a power of ten, except the last, so eleven numbers cross the
  // point where a digit is added. From 95, "SONGN~99" gives way to "SONG~100"; from 99'999'995 the
  // number outgrows the eight bytes.
  const unsigned starts[] = {1, 95, 995, 9'995, 99'995, 999'995, 9'999'995, 99'999'995, 999'999'995,
                             4'294'967'290u};
  for (const AliasStem& stem : stems) {
    for (unsigned start : starts) {
      AliasSequence sequence(stem, start);
      for (unsigned n = start;; ++n) {
        ASSERT_EQ(sequence.alias(), formatAlias(stem, n)) << stem.base << "." << stem.extension << " " << n;
        // The second test ends the last run at the largest 32-bit value, because there start + 10
        // wraps round to 4 and would not be met in time.
        if (n == start + 10 || n == 4'294'967'295u) break;
        sequence.next();
      }
    }
  }
}

TEST(Alias, KeepsSixNameBytesAndThreeOfTheLastExtension) {
  const struct {
    const char* upper;
    unsigned number;
    const char* alias;
  } cases[] = {
      {"THE_FALL_OF_MANKIND.XM", 1, "THE_FA~1.XM"},
      {"MY SONG.MOD", 2, "MYSONG~2.MOD"},
      {"A.B.C", 1, "AB~1.C"},
      {"SONG+MIX.MODULE", 1, "SONG_M~1.MOD"},
      {".HIDDEN", 1, "HIDDEN~1"},
      {"   ", 1, "_~1"},
      {"THE_FALL.XM", 12, "THE_F~12.XM"},
      {"THE_FALL.XM", 123456, "T~123456.XM"},
      {"THE_FALL.XM", 12345678, "12345678.XM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatAlias(aliasStem(c.upper), c.number), c.alias) << c.upper;
    // The same name in lower case must lead to the same alias when the stem function does the
    // upper-casing.
    std::string lower = c.upper;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(formatAlias(aliasStemOfUpperCased(lower), c.number), c.alias) << lower;
  }
  // Upper-casing byte by byte as the stem is taken is upper-casing the
  // whole name first, for every byte in every place.
  for (int byte = 1; byte < 256; ++byte) {
    std::string one(1, static_cast<char>(byte));
    // Puts the byte alone, at the start, inside the base, in the extension and after a leading
    // dot. When the byte is itself ".", the place of the split moves too.
    for (const std::string& name : {one, one + "ab." + one, "a" + one + "." + one + "x", "." + one}) {
      AliasStem upperFirst = aliasStem(toUpperCp437(name));
      AliasStem asTaken = aliasStemOfUpperCased(name);
      EXPECT_EQ(asTaken.base, upperFirst.base) << byte;
      EXPECT_EQ(asTaken.extension, upperFirst.extension) << byte;
    }
  }
}

}  // namespace
}  // namespace klangix
