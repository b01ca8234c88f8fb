/*
 * Turns a raw title field into list text in passes over its bytes, each working on what the one
 * before left, with the byte sets turned into lookup tables at compile time.
 */
#include "listing/title_cleanup.h"

namespace klangix {
namespace {

// Membership by table: the sets are tested for every byte of every title.
struct ByteSet {
  bool member[256] = {};
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char c : bytes) member[static_cast<unsigned char>(c)] = true;
  }
};

constexpr ByteSet kTrim(kTitleTrimSet);
constexpr ByteSet kRemove(kTitleRemoveSet);

// The cast keeps bytes from 0x80 up, negative where char is signed, inside the table: 0xFF reads
// member[255].
bool inSet(const ByteSet& set, char c) { return set.member[static_cast<unsigned char>(c)]; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && inSet(kTrim, text.back())) text.remove_suffix(1);
  while (!text.empty() && inSet(kTrim, text.front())) text.remove_prefix(1);
  return text;
}

std::string spellOut(std::string_view text, const UmlautSpelling& row) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == row.letter) {
      out += row.spelling;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string cleanTitle(std::string_view rawTitle, bool avoidUmlauts) {
  std::string title;
  for (char c : trim(rawTitle)) {
    if (!inSet(kRemove, c)) title += c;
  }
  if (avoidUmlauts) {
    // The spellings are plain ASCII and the letters are not, so no row matches what an earlier one
    // put in.
    for (const UmlautSpelling& row : kUmlautSpellings) title = spellOut(title, row);
  }
  return title;
}

}  // namespace klangix
