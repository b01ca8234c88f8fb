#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klangix {

// A byte that may stand in an 8.3 name: A to Z, digits, 0x80 to 0xFF and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~. Lower-case letters are not: names are
// compared after toUpperCp437.
bool isDosNameByte(unsigned char byte);

// A name part of 1 to 8 name bytes, optionally "." and an extension of 1 to 3.
bool isValidDosName(std::string_view name);

// A search mask in its DOS form: name field of 8 and extension field of 3,
// "*" expanded to "?", blank padded. None when the mask can match nothing
// (a second ".", a byte that no name may hold).
using CompiledMask = std::array<unsigned char, 11>;
std::optional<CompiledMask> compileMask(std::string_view mask);

// `name` is an 8.3 name of the view (upper case).
bool maskMatches(const CompiledMask& mask, std::string_view name);

// A mask without wildcards matches one name at most.
bool isPlainMask(const CompiledMask& mask);

// The parts of a numeric-tail alias for a host name already in code page
// 437 and upper case: up to 6 name bytes of the part before the last "."
// and up to 3 of the last extension (blanks and dots dropped, other bytes
// that no name may hold become "_").
struct AliasStem {
  std::string base;
  std::string extension;
};
AliasStem aliasStem(std::string_view upperName);
// The stem of `name` in upper case, each byte upper-cased as it is taken:
// for a long name, far fewer bytes than the whole name. Code page 437
// bytes (plain ASCII is its own).
AliasStem aliasStemOfUpperCased(std::string_view name);

// The same stem in room of its own, no string made: a view takes the stem
// of every long name it holds.
struct AliasStemBytes {
  std::array<char, 6> base{};
  std::uint8_t baseSize = 0;
  std::array<char, 3> extension{};
  std::uint8_t extensionSize = 0;

  std::string_view baseText() const { return std::string_view(base.data(), baseSize); }
  std::string_view extensionText() const { return std::string_view(extension.data(), extensionSize); }
};
AliasStemBytes aliasStemBytes(std::string_view upperName);
// aliasStemOfUpperCased for a host name whose bytes the stem looks at are
// plain ASCII, whatever the bytes it skips (a stem looks at the start and
// at what follows the last "."); none where one of them is not. Such a
// name's stem is that of its code page 437 text: no other byte of UTF-8
// is a "." or ends up in the stem.
std::optional<AliasStemBytes> asciiAliasStem(std::string_view name);

// base shortened so that "~" and the number fit 8 bytes, then the extension.
std::string formatAlias(const AliasStem& stem, unsigned number);
// The same, written into `into`: the view names thousands of aliases.
std::string_view formatAlias(const AliasStem& stem, unsigned number, std::array<char, 12>& into);

// formatAlias(stem, n) for n = number, number + 1, ..., each made from the
// one before: for thousands of aliases of one stem a digit or two change.
// `stem` must outlive it.
class AliasSequence {
 public:
  AliasSequence(const AliasStem& stem, unsigned number);
  std::string_view alias() const { return std::string_view(alias_.data(), size_); }
  unsigned number() const { return number_; }
  void next();

 private:
  void form();

  const AliasStem& stem_;
  unsigned number_;
  std::array<char, 12> alias_;
  std::size_t size_ = 0;
  std::size_t digitsEnd_ = 0;  // the "." before the extension, or the end
};

}  // namespace klangix
