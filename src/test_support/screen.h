#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klangix::testing {

// What an 80-column terminal shows after receiving `output`: enough of a
// terminal for the sequences the program sends (CR, LF, CSI n G, SGR).
class Screen {
 public:
  static constexpr int kDefaultColour = -1;  // the terminal's own, after SGR 0

  explicit Screen(std::string_view output, int width = 80);

  // 1-based row, UTF-8, trailing blanks removed; empty past the last row.
  std::string line(int row) const;
  // DOS colour number of the glyph at a 1-based row and column.
  int colourAt(int row, int column) const;
  int rowCount() const { return static_cast<int>(rows_.size()); }
  int cursorRow() const { return row_ + 1; }
  int cursorColumn() const { return column_ + 1; }
  int currentColour() const { return colour_; }

 private:
  struct Cell {
    std::string glyph = " ";
    int colour = kDefaultColour;
  };
  void put(std::string glyph);
  void control(std::string_view parameters, char final);

  int width_;
  std::vector<std::vector<Cell>> rows_;
  int row_ = 0;
  int column_ = 0;
  int colour_ = kDefaultColour;
};

}  // namespace klangix::testing
