#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace klangix {

// The program's one upper-casing: a to z and the seven accented letters that
// have an upper-case partner in code page 437. Length never changes.
inline unsigned char toUpperCp437(unsigned char byte);
std::string toUpperCp437(std::string_view text);

// Bytes below 0x80 only: the same text in ASCII, UTF-8 and code page 437,
// so it needs no conversion (and no memory) on the way.
bool isAscii(std::string_view text);

// Display conversion, used only where text leaves for a terminal or a host
// name is formed. Bytes below 0x80 pass unchanged.
std::string cp437ToUtf8(std::string_view text);

// The Unicode code point of a code page 437 byte.
char32_t cp437CodePoint(unsigned char byte);

// The code page 437 byte of a Unicode code point, or none when it has none.
std::optional<unsigned char> cp437FromCodePoint(char32_t codePoint);

// One UTF-8 sequence at the start of text: its code point and length, or
// none when the bytes are not valid UTF-8 (also when cut short).
struct Utf8Char {
  char32_t codePoint;
  std::size_t length;
};
std::optional<Utf8Char> decodeUtf8(std::string_view text);

// Whole-string conversion from UTF-8: none when the text is not valid UTF-8
// or holds a character outside code page 437.
std::optional<std::string> utf8ToCp437(std::string_view text);

// Lenient form: every character outside code page 437 becomes `replacement`;
// none only when the text is not valid UTF-8.
std::optional<std::string> utf8ToCp437Replacing(std::string_view text, char replacement);

namespace cp437_detail {

constexpr unsigned char upperOf(unsigned char byte) {
  if (byte >= 'a' && byte <= 'z') return static_cast<unsigned char>(byte - 'a' + 'A');
  switch (byte) {
    case 0x84: return 0x8E;  // ä
    case 0x94: return 0x99;  // ö
    case 0x81: return 0x9A;  // ü
    case 0x82: return 0x90;  // é
    case 0xA4: return 0xA5;  // ñ
    case 0x86: return 0x8F;  // å
    case 0x87: return 0x80;  // ç
    default: return byte;
  }
}

constexpr std::array<unsigned char, 256> upperTable() {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = upperOf(static_cast<unsigned char>(b));
  return table;
}

// A table, because names and paths are upper-cased byte by byte.
inline constexpr std::array<unsigned char, 256> kUpper = upperTable();

}  // namespace cp437_detail

inline unsigned char toUpperCp437(unsigned char byte) { return cp437_detail::kUpper[byte]; }

}  // namespace klangix
