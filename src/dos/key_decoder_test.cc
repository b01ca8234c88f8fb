#include "dos/key_decoder.h"

#include <gtest/gtest.h>

namespace klangix {
namespace {

std::string hex(std::string_view bytes) {
  std::string out;
  char buffer[4];
  for (char c : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(c));
    out += buffer;
  }
  return out;
}

TEST(DecodeKey, TurnsTerminalBytesIntoPcKeys) {
  using namespace std::string_literals;
  const struct {
    std::string input;
    std::size_t consumed;
    std::string key;
  } cases[] = {
      {"j", 1, "j"},
      {"\r", 1, "\r"},
      {"\x03", 1, "\x03"},
      {"\x1b", 1, "\x1b"},                  // nothing follows: ESC
      {"\x1b[A", 3, "\0\x48"s},             // up
      {"\x1b[1;5C", 6, "\0\x4D"s},          // ctrl-right
      {"\x1bOP", 3, "\0\x3B"s},             // F1 as SS3
      {"\x1b[15~", 5, "\0\x3F"s},           // F5
      {"\x1b[24~x", 5, "\0\x86"s},          // F12, the x stays
      {"\x1bx", 2, "\0\x2D"s},              // Alt-X
      {"\x1b\x1b", 2, "\0\0"s},             // Alt-ESC is not ESC
      {"\xc3\xa4", 2, "\x84"},              // ä
      {"\xe2\x95\x90", 3, "\xCD"},          // ═
      {"\xe2\x82\xac", 3, "\0\0"s},         // € has no code page 437 byte
      {"\xff", 1, "\0\0"s},
      {"\0"s, 1, "\0\x03"s},
  };
  for (const auto& c : cases) {
    DecodedKey decoded = decodeKey(c.input, true);
    EXPECT_EQ(decoded.consumed, c.consumed) << hex(c.input);
    EXPECT_EQ(decoded.key, c.key) << hex(c.input);
    EXPECT_NE(decoded.consumed > 1 ? decoded.key : "", "\x1b") << hex(c.input);
  }
}

TEST(DecodeKey, WaitsForTheRestOfASplitSequence) {
  for (const char* start : {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xc3", "\xe2\x95"}) {
    EXPECT_EQ(decodeKey(start, false).consumed, 0u) << hex(start);
  }
  // Cut off for good: an unfinished sequence is still one extended key.
  DecodedKey cut = decodeKey("\x1b[1;", true);
  EXPECT_EQ(cut.consumed, 4u);
  EXPECT_EQ(cut.key.size(), 2u);
  EXPECT_EQ(cut.key[0], '\0');
}

}  // namespace
}  // namespace klangix
