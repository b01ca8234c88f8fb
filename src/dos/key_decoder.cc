#include "dos/key_decoder.h"

#include <optional>

#include "dos/cp437.h"

namespace klangix {
namespace {

constexpr char kEsc = 0x1B;

std::string extendedKey(unsigned char scanCode) {
  return std::string(1, '\0') + static_cast<char>(scanCode);
}

unsigned char scanCodeOfFinal(char final) {
  switch (final) {
    case 'A': return 0x48;  // up
    case 'B': return 0x50;  // down
    case 'C': return 0x4D;  // right
    case 'D': return 0x4B;  // left
    case 'H': return 0x47;  // home
    case 'F': return 0x4F;  // end
    case 'P': return 0x3B;  // F1
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;  // F4
    case 'Z': return 0x0F;  // shift-tab
    default: return 0x00;
  }
}

unsigned char scanCodeOfTilde(int number) {
  switch (number) {
    case 1: case 7: return 0x47;  // home
    case 2: return 0x52;          // insert
    case 3: return 0x53;          // delete
    case 4: case 8: return 0x4F;  // end
    case 5: return 0x49;          // page up
    case 6: return 0x51;          // page down
    case 11: case 12: case 13: case 14: case 15: return static_cast<unsigned char>(0x3B + number - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<unsigned char>(0x40 + number - 17);
    case 23: return 0x85;  // F11
    case 24: return 0x86;  // F12
    default: return 0x00;
  }
}

unsigned char scanCodeOfAlt(unsigned char c) {
  // The PC keyboard's scan codes for Alt with a letter, in QWERTY rows.
  static constexpr std::string_view kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static constexpr unsigned char kRowStart[] = {0x10, 0x1E, 0x2C};
  c = toUpperCp437(c);
  for (int row = 0; row < 3; ++row) {
    std::size_t at = kRows[row].find(static_cast<char>(c));
    if (at != std::string_view::npos) return static_cast<unsigned char>(kRowStart[row] + at);
  }
  if (c >= '1' && c <= '9') return static_cast<unsigned char>(0x78 + (c - '1'));
  if (c == '0') return 0x81;
  return 0x00;
}

// Bytes a UTF-8 sequence with this lead byte needs; 0 for a byte that
// cannot start one.
std::size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

DecodedKey decodeControlSequence(std::string_view pending, bool inputComplete) {
  // ESC [ parameters intermediates final
  std::size_t i = 2;
  int number = 0;
  bool firstNumber = true;
  while (i < pending.size()) {
    auto c = static_cast<unsigned char>(pending[i]);
    if (c >= 0x40 && c <= 0x7E) {
      unsigned char code = c == '~' ? scanCodeOfTilde(number) : scanCodeOfFinal(static_cast<char>(c));
      return {i + 1, extendedKey(code)};
    }
    if (c < 0x20 || c > 0x3F) break;  // not part of a sequence: it ends here
    if (c >= '0' && c <= '9' && firstNumber && number < 1000) number = number * 10 + (c - '0');
    if (c == ';') firstNumber = false;
    ++i;
  }
  if (i == pending.size() && !inputComplete) return {};
  return {i, extendedKey(0x00)};
}

DecodedKey decodeEscape(std::string_view pending, bool inputComplete) {
  if (pending.size() == 1) {
    if (!inputComplete) return {};
    return {1, std::string(1, kEsc)};
  }
  char second = pending[1];
  if (second == '[') return decodeControlSequence(pending, inputComplete);
  if (second == 'O') {
    if (pending.size() < 3) {
      if (!inputComplete) return {};
      return {2, extendedKey(0x00)};
    }
    return {3, extendedKey(scanCodeOfFinal(pending[2]))};
  }
  // Alt and a key: the terminal sends ESC in front of the key's bytes.
  std::size_t length = utf8Length(static_cast<unsigned char>(second));
  if (length > 0 && pending.size() < 1 + length && !inputComplete) return {};
  std::optional<Utf8Char> c = decodeUtf8(pending.substr(1));
  if (!c) return {2, extendedKey(0x00)};
  unsigned char code = c->codePoint < 0x80 ? scanCodeOfAlt(static_cast<unsigned char>(c->codePoint)) : 0;
  return {1 + c->length, extendedKey(code)};
}

}  // namespace

DecodedKey decodeKey(std::string_view pending, bool inputComplete) {
  if (pending.empty()) return {};
  auto lead = static_cast<unsigned char>(pending[0]);
  if (lead == static_cast<unsigned char>(kEsc)) return decodeEscape(pending, inputComplete);
  if (lead == 0x00) return {1, extendedKey(0x03)};  // Ctrl-@, as the PC keyboard gives it
  if (lead < 0x80) return {1, std::string(1, static_cast<char>(lead))};
  std::size_t length = utf8Length(lead);
  // The rest of the character may still be on its way.
  if (length > 0 && pending.size() < length && !inputComplete) return {};
  std::optional<Utf8Char> c = decodeUtf8(pending);
  if (!c) return {1, extendedKey(0x00)};
  std::optional<unsigned char> byte = cp437FromCodePoint(c->codePoint);
  if (!byte) return {c->length, extendedKey(0x00)};
  return {c->length, std::string(1, static_cast<char>(*byte))};
}

}  // namespace klangix
