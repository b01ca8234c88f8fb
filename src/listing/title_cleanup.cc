#include "listing/title_cleanup.h"

namespace klangix {
namespace {

bool inSet(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && inSet(kTitleTrimSet, text.back())) text.remove_suffix(1);
  while (!text.empty() && inSet(kTitleTrimSet, text.front())) text.remove_prefix(1);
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
    if (!inSet(kTitleRemoveSet, c)) title += c;
  }
  if (avoidUmlauts) {
    for (const UmlautSpelling& row : kUmlautSpellings) title = spellOut(title, row);
  }
  return title;
}

}  // namespace klangix
