/*
 * Replays captured output into a grid of cells, so that a test can ask what stands in a row and in
 * which colour. The constructor does all the parsing: it hands glyphs to put and escape sequences
 * to control, which share the cursor and the current colour. Rows are added as the cursor moves
 * down and none scrolls away; line and colourAt then read the finished grid.
 */
#include "test_support/screen.h"

#include <cstdlib>

namespace klangix::testing {
namespace {

// ANSI counts red as 1 and blue as 4, DOS the other way round: ANSI 1 gives 4, ANSI 4 gives 1.
int dosOfAnsi(int ansi) {
  static constexpr int kDosOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kDosOfAnsi[ansi & 7];
}

}  // namespace

Screen::Screen(std::string_view output, int width) : width_(width) {
  rows_.emplace_back(static_cast<std::size_t>(width_));
  std::size_t i = 0;
  while (i < output.size()) {
    char c = output[i];
    if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < output.size() && !(output[j] >= 0x40 && output[j] <= 0x7E)) ++j;
      if (j >= output.size()) break;
      control(output.substr(i + 2, j - i - 2), output[j]);
      i = j + 1;
    } else if (c == '\r') {
      column_ = 0;
      ++i;
    } else if (c == '\n') {
      ++row_;
      if (row_ >= rowCount()) rows_.emplace_back(static_cast<std::size_t>(width_));
      ++i;
    } else {
      auto lead = static_cast<unsigned char>(c);
      std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      put(std::string(output.substr(i, length)));
      i += length;
    }
  }
}

void Screen::put(std::string glyph) {
  // The wrap waits for the next glyph: after 80 glyphs column_ is 80 on the same row, so a CR LF
  // then moves down one row, not two.
  if (column_ >= width_) {
    column_ = 0;
    ++row_;
    if (row_ >= rowCount()) rows_.emplace_back(static_cast<std::size_t>(width_));
  }
  rows_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = {std::move(glyph), colour_};
  ++column_;
}

void Screen::control(std::string_view parameters, char final) {
  std::vector<int> numbers;
  std::string current;
  for (char c : parameters) {
    if (c == ';') {
      numbers.push_back(current.empty() ? 0 : std::atoi(current.c_str()));
      current.clear();
    } else {
      current += c;
    }
  }
  numbers.push_back(current.empty() ? 0 : std::atoi(current.c_str()));
  if (final == 'G') {
    column_ = std::max(1, numbers[0]) - 1;
  } else if (final == 'm') {
    for (int n : numbers) {
      if (n == 0 || n == 39) colour_ = kDefaultColour;
      if (n >= 30 && n <= 37) colour_ = dosOfAnsi(n - 30);
      if (n >= 90 && n <= 97) colour_ = dosOfAnsi(n - 90) + 8;
    }
  }
}

std::string Screen::line(int row) const {
  if (row < 1 || row > rowCount()) return {};
  std::string text;
  for (const Cell& cell : rows_[static_cast<std::size_t>(row - 1)]) text += cell.glyph;
  // In a row of blanks nothing is found, and npos + 1 is 0: the whole text goes.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

int Screen::colourAt(int row, int column) const {
  if (row < 1 || row > rowCount() || column < 1 || column > width_) return kDefaultColour;
  return rows_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)].colour;
}

}  // namespace klangix::testing
