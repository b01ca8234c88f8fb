/*
 * Checks 8.3 names, matches them against wildcard masks and builds numeric-tail aliases for long
 * host names. One byte table decides what a name may hold, and validation, mask compiling and stem
 * taking all consult it. A mask is first compiled to 11 fixed bytes, and each name is then laid
 * out the same way and compared position by position. For aliases, stemOf cuts a host name down to
 * a short stem, formatAlias joins stem and number, and AliasSequence steps through successive
 * numbers by editing the last alias in place where it can.
 */
#include "dos/dos_name.h"

#include <algorithm>
#include <cstring>

#include "dos/cp437.h"


namespace klangix {

namespace {

struct NameBytes {
  bool allowed[256] = {};
  constexpr NameBytes() {
    for (int b = 'A'; b <= 'Z'; ++b) allowed[b] = true;
    for (int b = '0'; b <= '9'; ++b) allowed[b] = true;
    for (int b = 0x80; b < 256; ++b) allowed[b] = true;
    // The cast keeps the index non-negative where char is signed.
    for (char c : std::string_view("!#$%&'()-@^_`{}~")) allowed[static_cast<unsigned char>(c)] = true;
  }
};

constexpr NameBytes kNameBytes;

}  // namespace

bool isDosNameByte(unsigned char byte) { return kNameBytes.allowed[byte]; }

// Splits at the first dot, so a second one lands in the extension and fails there, since "." is
// not a name byte: "A.B.C" gives the extension "B.C". A trailing dot is refused as well, so "A."
// is invalid while "A" is valid.
bool isValidDosName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) return false;
  for (char c : base) {
    if (!isDosNameByte(static_cast<unsigned char>(c))) return false;
  }
  for (char c : extension) {
    if (!isDosNameByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

namespace {

// Fills exactly `width` bytes of `field` on success; on false the field may be half written and
// must be dropped. Letters a to z are raised to upper case here because names are compared byte
// for byte.
bool compileField(std::string_view text, unsigned char* field, std::size_t width) {
  std::size_t out = 0;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') byte = static_cast<unsigned char>(byte - 'a' + 'A');
    if (byte != '*' && byte != '?' && !isDosNameByte(byte)) return false;
    if (out == width) continue;  // cut, but still checked
    if (byte == '*') {
      while (out < width) field[out++] = '?';
      continue;
    }
    field[out++] = byte;
  }
  while (out < width) field[out++] = ' ';
  return true;
}

}  // namespace

// A mask without a dot gets a blank extension field, so "*" matches "NOTES" but not "SONG.MOD",
// while "*.*" matches both.
std::optional<CompiledMask> compileMask(std::string_view mask) {
  CompiledMask compiled;
  std::size_t dot = mask.find('.');
  std::string_view base = mask.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : mask.substr(dot + 1);
  if (extension.find('.') != std::string_view::npos) return std::nullopt;
  if (!compileField(base, compiled.data(), 8)) return std::nullopt;
  if (!compileField(extension, compiled.data() + 8, 3)) return std::nullopt;
  return compiled;
}

bool maskMatches(const CompiledMask& mask, std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  // Keeps the copies below inside their 8 and 3 bytes.
  if (base.size() > 8 || extension.size() > 3) return false;
  // The name in the mask's own layout: 8 + 3 bytes, blank padded.
  unsigned char fields[11];
  std::memset(fields, ' ', sizeof fields);
  std::copy(base.begin(), base.end(), fields);
  std::copy(extension.begin(), extension.end(), fields + 8);
  for (std::size_t i = 0; i < 11; ++i) {
    // "?" also accepts the blank padding, which is why "SONG?.MOD" matches "SONG.MOD". A blank in
    // the mask matches only padding, so a longer name fails.
    if (mask[i] != '?' && mask[i] != fields[i]) return false;
  }
  return true;
}

// Looking for "?" is enough, as compileMask has already turned every "*" into "?" or, past the
// field's end, dropped it.
bool isPlainMask(const CompiledMask& mask) {
  for (unsigned char c : mask) {
    if (c == '?') return false;
  }
  return true;
}

namespace {

// Into `out`, which has room for `limit` bytes; how many it took. With
// `asciiOnly`, kAsciiOnlyFailed where a byte it looked at is not ASCII.
constexpr std::size_t kAsciiOnlyFailed = ~std::size_t{0};
std::size_t takeAliasBytes(char* out, std::string_view text, std::size_t limit, bool upperCase,
                           bool asciiOnly = false) {
  std::size_t taken = 0;
  for (char c : text) {
    // Tested before the byte is looked at, so under `asciiOnly` a non-ASCII byte beyond the limit
    // does no harm.
    if (taken == limit) break;
    auto byte = static_cast<unsigned char>(c);
    if (asciiOnly && byte >= 0x80) return kAsciiOnlyFailed;
    if (upperCase) byte = toUpperCp437(byte);
    // Dropped bytes do not count towards the limit: "MY SONG" yields "MYSONG", all six bytes.
    if (byte == ' ' || byte == '.') continue;
    out[taken++] = isDosNameByte(byte) ? static_cast<char>(byte) : '_';
  }
  return taken;
}

std::optional<AliasStemBytes> stemOf(std::string_view name, bool upperCase, bool asciiOnly) {
  // A leading dot marks a hidden host file, not an extension.
  std::size_t dot = name.rfind('.');
  // With the dot disregarded, the whole name goes to the base, where takeAliasBytes drops the dot:
  // ".HIDDEN" gives "HIDDEN" and no extension.
  if (dot == 0) dot = std::string_view::npos;
  AliasStemBytes stem;
  std::size_t base = takeAliasBytes(stem.base.data(), name.substr(0, dot), stem.base.size(), upperCase, asciiOnly);
  if (base == kAsciiOnlyFailed) return std::nullopt;
  stem.baseSize = static_cast<std::uint8_t>(base);
  if (dot != std::string_view::npos) {
    std::size_t extension =
        takeAliasBytes(stem.extension.data(), name.substr(dot + 1), stem.extension.size(), upperCase, asciiOnly);
    if (extension == kAsciiOnlyFailed) return std::nullopt;
    stem.extensionSize = static_cast<std::uint8_t>(extension);
  }
  // A name of blanks and dots alone leaves nothing, and the alias still needs something before the
  // "~".
  if (stem.baseSize == 0) {
    stem.base[0] = '_';
    stem.baseSize = 1;
  }
  return stem;
}

AliasStem asStrings(const AliasStemBytes& stem) {
  return AliasStem{std::string(stem.baseText()), std::string(stem.extensionText())};
}

}  // namespace

// Dereferencing without a check is sound here and in the two functions below: stemOf gives nullopt
// only when `asciiOnly` is true.
AliasStem aliasStem(std::string_view upperName) { return asStrings(*stemOf(upperName, false, false)); }

AliasStem aliasStemOfUpperCased(std::string_view name) { return asStrings(*stemOf(name, true, false)); }

AliasStemBytes aliasStemBytes(std::string_view upperName) { return *stemOf(upperName, false, false); }

std::optional<AliasStemBytes> asciiAliasStem(std::string_view name) { return stemOf(name, true, true); }

std::string formatAlias(const AliasStem& stem, unsigned number) {
  std::array<char, 12> into;
  return std::string(formatAlias(stem, number, into));
}

// The returned view points into `into`, so it lasts only as long as that array and its contents.
// Twelve bytes are enough for 8 of name, a dot and 3 of extension.
std::string_view formatAlias(const AliasStem& stem, unsigned number, std::array<char, 12>& into) {
  // "~" and the number, then as much of the base as leaves 8 bytes; a
  // number too long for that keeps its last 8 bytes.
  char tail[16];
  std::size_t tailSize = 0;
  tail[tailSize++] = '~';
  char digits[12];
  std::size_t digitCount = 0;
  // Digits come out lowest first and are turned round below. The do loop gives number 0 its one
  // digit.
  do {
    digits[digitCount++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (digitCount != 0) tail[tailSize++] = digits[--digitCount];
  // Number 12 makes a tail of 3 bytes and leaves room for 5, so "THE_FA" becomes "THE_F~12".
  std::size_t room = tailSize >= 8 ? 0 : 8 - tailSize;
  std::size_t baseSize = std::min(room, stem.base.size());
  char name[24];
  std::copy_n(stem.base.data(), baseSize, name);
  std::copy_n(tail, tailSize, name + baseSize);
  std::size_t size = baseSize + tailSize;
  // Only a number of eight digits or more gets here with over 8 bytes; the "~" is the first to go,
  // so 12345678 becomes "12345678".
  std::size_t from = size > 8 ? size - 8 : 0;
  std::size_t length = size - from;
  std::copy_n(name + from, length, into.data());
  if (!stem.extension.empty()) {
    into[length++] = '.';
    std::size_t extension = std::min<std::size_t>(stem.extension.size(), 3);
    std::copy_n(stem.extension.data(), extension, into.data() + length);
    length += extension;
  }
  return std::string_view(into.data(), length);
}

AliasSequence::AliasSequence(const AliasStem& stem, unsigned number) : stem_(stem), number_(number) { form(); }

void AliasSequence::form() {
  size_ = formatAlias(stem_, number_, alias_).size();
  // Steps back over the extension, capped at 3 as formatAlias does, and its dot: "SONG_M~1.MOD"
  // has size 12 and digitsEnd_ 8.
  digitsEnd_ = stem_.extension.empty() ? size_ : size_ - 1 - std::min<std::size_t>(stem_.extension.size(), 3);
}

void AliasSequence::next() {
  ++number_;
  // The number's last digits end the name part; a carry that runs past
  // its first one shown ("~", or the start of a number kept to its last
  // eight) makes the number a digit longer and the base a byte shorter.
  for (std::size_t i = digitsEnd_; i-- > 0;) {
    char& digit = alias_[i];
    // Stopping at "~" keeps the carry out of the base, which may itself end in digits, as in
    // "AB12~9".
    if (digit < '0' || digit > '9') break;
    if (digit != '9') {
      ++digit;
      return;
    }
    digit = '0';
  }
  // Reached only when every digit shown was a 9. The zeros just written are overwritten as the
  // alias is built anew: "SONGNU~9" becomes "SONGN~10".
  form();
}

}  // namespace klangix
