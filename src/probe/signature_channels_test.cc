/*
 * Checks signatureChannels against a separately written table for all 65536 byte pairs, then for
 * the empty string, every single byte and some familiar signatures.
 */
#include "probe/signature_channels.h"

#include <gtest/gtest.h>

namespace klangix {
namespace {

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The table of the signature rule, row by row, written from the table and
// not from the reading it summarises.
int expectedFromTable(int c1, int c2) {
  // Must come before the one-digit row, or "16" would give 1 instead of 16.
  if (isDigit(c1) && isDigit(c2)) return 10 * (c1 - '0') + (c2 - '0');
  if (isDigit(c1)) return c1 - '0';
  if ((c1 == ' ' || c1 == '\t' || c1 == '\n') && isDigit(c2)) return c2 - '0';
  if (c1 == '+' && isDigit(c2)) return c2 - '0';
  // ".5" is a tie and goes to the even 0, so ".6" is the first to round up to 1.
  if (c1 == '.' && isDigit(c2)) return c2 >= '6' ? 1 : 0;
  if (c1 == '-' && isDigit(c2)) return -(c2 - '0');
  // "&8" gives 0, since 8 is no octal digit.
  if (c1 == '&' && c2 >= '0' && c2 <= '7') return c2 - '0';
  return 0;
}

TEST(SignatureChannels, GivesTheTableForEveryPairOfBytes) {
  int wrong = 0;
  for (int c1 = 0; c1 < 256; ++c1) {
    for (int c2 = 0; c2 < 256; ++c2) {
      // The braces make a string of exactly two characters, zero bytes included.
      std::string bytes{static_cast<char>(c1), static_cast<char>(c2)};
      int got = signatureChannels(bytes);
      int want = expectedFromTable(c1, c2);
      // Past 20 mismatches only the count goes on, so a broken rule does not flood the log.
      if (got != want && ++wrong <= 20) ADD_FAILURE() << c1 << "," << c2 << ": " << got << " != " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(SignatureChannels, ReadsShortSignaturesAndPublishedOnes) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(signatureChannels(std::string(1, static_cast<char>(c))), isDigit(c) ? c - '0' : 0) << c;
  }
  EXPECT_EQ(signatureChannels(""), 0);
  const struct {
    const char* signature;
    int channels;
  } published[] = {{"M.K.", 0}, {"M!K!", 0}, {"FLT4", 0}, {"FLT8", 0}, {"CD81", 0}, {"OKTA", 0},
                   {"2CHN", 2}, {"6CHN", 6}, {"8CHN", 8}, {"16CH", 16}, {"32CH", 32}, {"08", 8}};
  for (const auto& p : published) {
    EXPECT_EQ(signatureChannels(std::string(p.signature).substr(0, 2)), p.channels) << p.signature;
  }
}

}  // namespace
}  // namespace klangix
