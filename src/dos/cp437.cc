/*
 * Converts text between code page 437 and UTF-8, with one table of 128 code points serving both
 * directions: indexed by byte on the way out, searched by code point on the way in. Incoming UTF-8
 * is decoded one sequence at a time, and each code point is then looked up for its byte. The
 * strict conversion is the lenient one run with a marker byte, followed by a search for that
 * marker. No state is kept between calls, and failure is reported as an empty optional.
 */
#include "dos/cp437.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace klangix {
namespace {

// Unicode code points of the bytes 0x80 to 0xFF.
constexpr char16_t kUpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes at most three bytes, so c must be below 0x10000, which the char16_t table ensures. For
// example, 0x2591 becomes E2 96 91.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace


bool isAscii(std::string_view text) {
  // Eight bytes at a time: every name of a large directory comes by here.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, since the text may start at any alignment.
    // The mask is the same in every byte, so byte order does not matter.
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// The text must already be in code page 437. In UTF-8 the bytes of a sequence would be mapped one
// by one: C3 A4 (ä) would turn into C3 A5 (å).
std::string toUpperCp437(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(toUpperCp437(static_cast<unsigned char>(c)));
  return out;
}

std::string cp437ToUtf8(std::string_view text) {
  std::string out;
  // Only an estimate: a byte can grow to three, and the string then reallocates.
  out.reserve(text.size() + text.size() / 2);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      appendUtf8(out, kUpperHalf[byte - 0x80]);
    }
  }
  return out;
}

char32_t cp437CodePoint(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : char32_t{kUpperHalf[byte - 0x80]};
}

std::optional<unsigned char> cp437FromCodePoint(char32_t codePoint) {
  if (codePoint < 0x80) return static_cast<unsigned char>(codePoint);
  for (int i = 0; i < 128; ++i) {
    if (kUpperHalf[i] == codePoint) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

std::optional<Utf8Char> decodeUtf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return Utf8Char{lead, 1};
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) in lead position ends here, as do 0xF8 and above.
    return std::nullopt;
  }
  // Must come before the loop, which reads text[1] to text[length - 1] unchecked.
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not UTF-8.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Utf8Char{value, length};
}

std::optional<std::string> utf8ToCp437Replacing(std::string_view text, char replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += text[i++];
      continue;
    }
    std::optional<Utf8Char> c = decodeUtf8(text.substr(i));
    if (!c) return std::nullopt;
    std::optional<unsigned char> mapped = cp437FromCodePoint(c->codePoint);
    // One replacement per character, not per byte, so the result is never longer than the input
    // and the reserved room suffices.
    out += mapped ? static_cast<char>(*mapped) : replacement;
    i += c->length;
  }
  return out;
}

std::optional<std::string> utf8ToCp437(std::string_view text) {
  // 0x00 never occurs in a host name or argument, so it can stand for
  // "outside code page 437" here.
  std::optional<std::string> out = utf8ToCp437Replacing(text, '\0');
  // A zero byte in the input itself also gives none, as it looks the same as the marker.
  if (!out || out->find('\0') != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace klangix
