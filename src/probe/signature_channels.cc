#include "probe/signature_channels.h"


namespace klangix {
namespace {

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < base ? value : -1;
}

// "&" and a radix letter, then digits of that base; any other character
// after "&" is the first of octal digits.
double readRadixNumber(std::string_view text) {
  int base = 8;
  if (!text.empty()) {
    switch (text[0]) {
      case 'B': case 'b': base = 2; text.remove_prefix(1); break;
      case 'H': case 'h': base = 16; text.remove_prefix(1); break;
      case 'O': case 'o': case 'Q': case 'q': base = 8; text.remove_prefix(1); break;
      default: break;
    }
  }
  double value = 0;
  for (char c : text) {
    int digit = digitValue(c, base);
    if (digit < 0) break;
    value = value * base + digit;
  }
  return value;
}

// Sign, decimal digits with at most one point; an exponent letter cannot
// be followed by digits within two bytes and so ends the number as well.
double readDecimalNumber(std::string_view text) {
  double sign = 1;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    if (text[0] == '-') sign = -1;
    text.remove_prefix(1);
  }
  double value = 0;
  double scale = 0;  // 0 before the point
  for (char c : text) {
    if (c == '.' && scale == 0) {
      scale = 1;
      continue;
    }
    if (!isDecimalDigit(c)) break;
    if (scale == 0) {
      value = value * 10 + (c - '0');
    } else {
      scale /= 10;
      value += (c - '0') * scale;
    }
  }
  return sign * value;
}

// As the conversion to an integer does. Two bytes hold no number beyond
// what an int holds; written out rather than taken from the maths library,
// which the program would otherwise load at every start for this alone.
int roundHalfToEven(double value) {
  int whole = static_cast<int>(value);  // towards zero
  double rest = value - whole;
  int away = value < 0 ? -1 : 1;
  if (rest * away > 0.5 || (rest * away == 0.5 && whole % 2 != 0)) whole += away;
  return whole;
}

}  // namespace

int signatureChannels(std::string_view bytes) {
  while (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\n')) {
    bytes.remove_prefix(1);
  }
  double value = 0;
  if (!bytes.empty() && bytes[0] == '&') {
    value = readRadixNumber(bytes.substr(1));
  } else {
    value = readDecimalNumber(bytes);
  }
  return roundHalfToEven(value);
}

}  // namespace klangix
